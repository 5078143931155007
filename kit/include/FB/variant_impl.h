// Template parts of FB::variant's conversions (included by variant.h).
#pragma once

#include <cmath>
#include <limits>
#include <sstream>

#include <boost/numeric/conversion/cast.hpp>

namespace FB {
namespace detail {

std::string utf8FromWide(const std::wstring& text);
std::wstring wideFromUtf8(const std::string& text);

// A number outside the target's range raises boost::numeric::bad_numeric_cast: the kit's
// numeric-range error, which is deliberately not a script_error.
template <typename T>
T convertInteger(const variant& v) {
    if (v.is_of_type<T>()) return v.cast<T>();
    NumberView n = numberOf(v);
    switch (n.kind) {
    case NumberView::Signed: return boost::numeric_cast<T>(n.s);
    case NumberView::Unsigned: return boost::numeric_cast<T>(n.u);
    case NumberView::Floating:
        if (std::isnan(n.f)) throw boost::numeric::bad_numeric_cast();
        return boost::numeric_cast<T>(n.f);  // truncates toward zero
    case NumberView::None: break;
    }
    if (v.is_of_type<bool>()) return static_cast<T>(v.cast<bool>() ? 1 : 0);
    if (v.is_of_type<std::string>() || v.is_of_type<std::wstring>()) {
        std::istringstream in(v.is_of_type<std::string>() ? v.cast<std::string>()
                                                          : utf8FromWide(v.cast<std::wstring>()));
        if constexpr (sizeof(T) == 1) {
            int wide = 0;
            in >> wide;
            if (!in.fail() && wide >= std::numeric_limits<T>::min() && wide <= std::numeric_limits<T>::max())
                return static_cast<T>(wide);
        } else {
            T value{};
            in >> value;
            if (!in.fail()) return value;
        }
    }
    throw bad_variant_cast(v.get_type(), typeid(T));
}

template <typename T>
T converter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int>>>::convert(
    const variant& v) {
    return convertInteger<T>(v);
}

}  // namespace detail
}  // namespace FB

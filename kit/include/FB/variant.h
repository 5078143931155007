// FB::variant: one script value as the kit carries it between a browser and plug-in code.
// It holds any copyable type; convert_cast applies the kit's conversion rules between the
// value kinds a browser produces (numbers, booleans, strings, page objects, null, undefined)
// and the parameter types of plug-in members.
#pragma once

#include <any>
#include <map>
#include <string>
#include <typeinfo>
#include <type_traits>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "FB/exceptions.h"

namespace FB {

class JSAPI;
class JSObject;
class variant;

typedef boost::shared_ptr<JSAPI> JSAPIPtr;
typedef boost::shared_ptr<JSObject> JSObjectPtr;
typedef std::vector<variant> VariantList;
typedef std::map<std::string, variant> VariantMap;

struct FBVoid {};  // script undefined: what an empty variant holds
struct FBNull {};  // script null

namespace detail {
template <typename T>
struct is_boost_shared_ptr : std::false_type {};
template <typename T>
struct is_boost_shared_ptr<boost::shared_ptr<T>> : std::true_type {};

// What a variant stores for a value: C strings as strings, and a pointer to any script object
// as the kit's one pointer type for its kind (page objects, or the plug-in's own objects), so
// that conversions and the browser bridge see a single type for each.
template <typename T>
auto storable(T&& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_array_v<std::remove_reference_t<T>> &&
                  (std::is_same_v<D, char*> || std::is_same_v<D, const char*>)) {
        return std::string(value);
    } else if constexpr (std::is_array_v<std::remove_reference_t<T>> &&
                         (std::is_same_v<D, wchar_t*> || std::is_same_v<D, const wchar_t*>)) {
        return std::wstring(value);
    } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*>) {
        return std::string(value ? value : "");
    } else if constexpr (std::is_same_v<D, wchar_t*> || std::is_same_v<D, const wchar_t*>) {
        return std::wstring(value ? value : L"");
    } else if constexpr (is_boost_shared_ptr<D>::value) {
        using E = typename D::element_type;
        if constexpr (std::is_same_v<E, JSObject> || std::is_same_v<E, JSAPI>) return D(std::forward<T>(value));
        else if constexpr (std::is_base_of_v<JSObject, E>) return JSObjectPtr(std::forward<T>(value));
        else if constexpr (std::is_base_of_v<JSAPI, E>) return JSAPIPtr(std::forward<T>(value));
        else return D(std::forward<T>(value));
    } else {
        return D(std::forward<T>(value));
    }
}
}  // namespace detail

class variant {
public:
    variant() : m_value(FBVoid()) {}
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, variant>>>
    variant(T&& value) : m_value(detail::storable(std::forward<T>(value))) {}

    variant(const variant&) = default;
    variant(variant&&) = default;
    variant& operator=(const variant&) = default;
    variant& operator=(variant&&) = default;

    const std::type_info& get_type() const { return m_value.type(); }
    template <typename T>
    bool is_of_type() const {
        return m_value.type() == typeid(T);
    }
    bool empty() const { return is_of_type<FBVoid>(); }
    bool is_null() const { return is_of_type<FBNull>(); }
    void reset() { m_value = FBVoid(); }

    // The held value of exactly type T; bad_variant_cast otherwise.
    template <typename T>
    const T& cast() const {
        const T* p = std::any_cast<T>(&m_value);
        if (!p) throw bad_variant_cast(get_type(), typeid(T));
        return *p;
    }

    // The held value converted to T by the kit's rules; bad_variant_cast when it does not convert.
    template <typename T>
    T convert_cast() const;

    const std::any& any() const { return m_value; }

private:
    std::any m_value;
};

namespace detail {

// Numbers held by a variant, read generically. Returns false when the value is not a number
// (booleans are not numbers here).
struct NumberView {
    enum Kind { None, Signed, Unsigned, Floating } kind = None;
    long long s = 0;
    unsigned long long u = 0;
    long double f = 0;
    bool eightBit = false;  // char, signed char, unsigned char
};
NumberView numberOf(const variant& v);

int toInt(const variant& v);
long long toLongLong(const variant& v);
unsigned long long toULongLong(const variant& v);
double toDouble(const variant& v);
bool toBool(const variant& v);
std::string toString(const variant& v);
std::wstring toWString(const variant& v);
JSObjectPtr toJSObject(const variant& v);
JSAPIPtr toJSAPI(const variant& v);
VariantList toList(const variant& v);
VariantMap toMap(const variant& v);

template <typename T, typename = void>
struct converter {
    static T convert(const variant& v) { return v.cast<T>(); }
};
template <>
struct converter<variant> {
    static variant convert(const variant& v) { return v; }
};
template <>
struct converter<int> {
    static int convert(const variant& v) { return toInt(v); }
};
template <>
struct converter<bool> {
    static bool convert(const variant& v) { return toBool(v); }
};
template <>
struct converter<std::string> {
    static std::string convert(const variant& v) { return toString(v); }
};
template <>
struct converter<std::wstring> {
    static std::wstring convert(const variant& v) { return toWString(v); }
};
template <>
struct converter<JSObjectPtr> {
    static JSObjectPtr convert(const variant& v) { return toJSObject(v); }
};
template <>
struct converter<JSAPIPtr> {
    static JSAPIPtr convert(const variant& v) { return toJSAPI(v); }
};
template <>
struct converter<VariantList> {
    static VariantList convert(const variant& v) { return toList(v); }
};
template <>
struct converter<VariantMap> {
    static VariantMap convert(const variant& v) { return toMap(v); }
};
template <>
struct converter<double> {
    static double convert(const variant& v) { return toDouble(v); }
};
template <>
struct converter<float> {
    static float convert(const variant& v);
};
// Every other integer kind: range-checked like int.
template <typename T>
struct converter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int>>> {
    static T convert(const variant& v);
};

}  // namespace detail

template <typename T>
T variant::convert_cast() const {
    return detail::converter<std::decay_t<T>>::convert(*this);
}

}  // namespace FB

#include "FB/variant_impl.h"

// The kit's script-value conversions: a value of any kind and content converted to every type
// a method can take gives a value or one of the kit's conversion errors (a bad cast, a script
// error, or the numeric-range error for a number outside the target's range), nothing else.
#include "FB/exceptions.h"
#include "FB/variant.h"

#include <string.h>

#include <string>

namespace {

FB::variant make_value(unsigned kind, const uint8_t* p, size_t n) {
    auto number = [&](auto zero) {
        decltype(zero) v = zero;
        memcpy(&v, p, n < sizeof v ? n : sizeof v);
        return v;
    };
    std::string bytes(reinterpret_cast<const char*>(p), n);
    switch (kind % 13) {
    case 0: return FB::variant(bytes);
    case 1: {
        std::wstring w(n / sizeof(wchar_t), L'\0');
        if (!w.empty()) memcpy(&w[0], p, w.size() * sizeof(wchar_t));
        return FB::variant(w);
    }
    case 2: return FB::variant(number(0));
    case 3: return FB::variant(number(0.0));
    case 4: return FB::variant(n > 0 && p[0] != 0);
    case 5: return FB::variant(number(0LL));
    case 6: return FB::variant(number(0ULL));
    case 7: return FB::variant(number(0.0f));
    case 8: return FB::variant(number(static_cast<char>(0)));
    case 9: return FB::variant(number(static_cast<short>(0)));
    case 10: {
        FB::VariantList list;
        for (size_t i = 0; i < n; i += 4) list.push_back(FB::variant(bytes.substr(i, 4)));
        return FB::variant(list);
    }
    case 11: {
        FB::VariantMap map;
        for (size_t i = 0; i + 1 < n; i += 2) map[bytes.substr(i, 1)] = FB::variant(static_cast<int>(p[i + 1]));
        return FB::variant(map);
    }
    default: return FB::variant();
    }
}

template <typename T>
void convert(const FB::variant& v) {
    try {
        v.convert_cast<T>();
    } catch (const FB::bad_variant_cast&) {
    } catch (const FB::script_error&) {
    } catch (const boost::numeric::bad_numeric_cast&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FB::variant v = make_value(data[0], data + 1, size - 1);
    convert<int>(v);
    convert<bool>(v);
    convert<std::string>(v);
    convert<std::wstring>(v);
    convert<double>(v);
    convert<float>(v);
    convert<long long>(v);
    convert<unsigned long long>(v);
    convert<short>(v);
    convert<unsigned char>(v);
    convert<unsigned>(v);
    convert<FB::VariantList>(v);
    convert<FB::VariantMap>(v);
    return 0;
}

#include "FB/variant.h"

#include <algorithm>
#include <cctype>

#include "FB/JSObject.h"

namespace FB {
namespace detail {

namespace {

template <typename T>
bool take(const variant& v, NumberView& n, NumberView::Kind kind) {
    const T* p = std::any_cast<T>(&v.any());
    if (!p) return false;
    n.kind = kind;
    if (kind == NumberView::Signed) n.s = static_cast<long long>(*p);
    if (kind == NumberView::Unsigned) n.u = static_cast<unsigned long long>(*p);
    if (kind == NumberView::Floating) n.f = static_cast<long double>(*p);
    n.eightBit = sizeof(T) == 1 && kind != NumberView::Floating;
    return true;
}

std::string narrowOf(const variant& v) {
    return v.is_of_type<std::string>() ? v.cast<std::string>() : utf8FromWide(v.cast<std::wstring>());
}

bool isText(const variant& v) { return v.is_of_type<std::string>() || v.is_of_type<std::wstring>(); }

}  // namespace

NumberView numberOf(const variant& v) {
    NumberView n;
    take<int>(v, n, NumberView::Signed) || take<double>(v, n, NumberView::Floating) ||
        take<unsigned int>(v, n, NumberView::Unsigned) ||
        take<char>(v, n, std::is_signed_v<char> ? NumberView::Signed : NumberView::Unsigned) ||
        take<signed char>(v, n, NumberView::Signed) || take<unsigned char>(v, n, NumberView::Unsigned) ||
        take<short>(v, n, NumberView::Signed) || take<unsigned short>(v, n, NumberView::Unsigned) ||
        take<long>(v, n, NumberView::Signed) || take<unsigned long>(v, n, NumberView::Unsigned) ||
        take<long long>(v, n, NumberView::Signed) || take<unsigned long long>(v, n, NumberView::Unsigned) ||
        take<float>(v, n, NumberView::Floating) || take<long double>(v, n, NumberView::Floating);
    return n;
}

int toInt(const variant& v) { return convertInteger<int>(v); }
long long toLongLong(const variant& v) { return convertInteger<long long>(v); }
unsigned long long toULongLong(const variant& v) { return convertInteger<unsigned long long>(v); }

double toDouble(const variant& v) {
    NumberView n = numberOf(v);
    switch (n.kind) {
    case NumberView::Signed: return static_cast<double>(n.s);
    case NumberView::Unsigned: return static_cast<double>(n.u);
    case NumberView::Floating: return static_cast<double>(n.f);
    case NumberView::None: break;
    }
    if (v.is_of_type<bool>()) return v.cast<bool>() ? 1.0 : 0.0;
    if (isText(v)) {
        std::istringstream in(narrowOf(v));
        double value = 0;
        in >> value;
        if (!in.fail()) return value;
    }
    throw bad_variant_cast(v.get_type(), typeid(double));
}

float converter<float>::convert(const variant& v) {
    if (v.is_of_type<float>()) return v.cast<float>();
    return static_cast<float>(toDouble(v));
}

bool toBool(const variant& v) {
    if (v.is_of_type<bool>()) return v.cast<bool>();
    NumberView n = numberOf(v);
    switch (n.kind) {
    case NumberView::Signed: return n.s != 0;
    case NumberView::Unsigned: return n.u != 0;
    case NumberView::Floating: return n.f != 0;
    case NumberView::None: break;
    }
    if (isText(v)) {
        std::string text = narrowOf(v);
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "true") return true;
        if (lower == "false") return false;
        std::istringstream in(text);
        long double value = 0;
        in >> value;
        if (!in.fail()) return value != 0;
    }
    throw bad_variant_cast(v.get_type(), typeid(bool));
}

std::string toString(const variant& v) {
    if (v.is_of_type<std::string>()) return v.cast<std::string>();
    if (v.is_of_type<std::wstring>()) return utf8FromWide(v.cast<std::wstring>());
    if (v.is_of_type<bool>()) return v.cast<bool>() ? "true" : "false";
    NumberView n = numberOf(v);
    if (n.kind != NumberView::None) {
        if (n.eightBit) return std::string(1, static_cast<char>(n.kind == NumberView::Signed ? n.s : n.u));
        std::ostringstream out;
        if (v.is_of_type<float>()) out << v.cast<float>();
        else if (v.is_of_type<double>()) out << v.cast<double>();
        else if (n.kind == NumberView::Floating) out << n.f;
        else if (n.kind == NumberView::Signed) out << n.s;
        else out << n.u;
        return out.str();
    }
    throw bad_variant_cast(v.get_type(), typeid(std::string));
}

std::wstring toWString(const variant& v) {
    if (v.is_of_type<std::wstring>()) return v.cast<std::wstring>();
    try {
        return wideFromUtf8(toString(v));
    } catch (const bad_variant_cast&) {
        throw bad_variant_cast(v.get_type(), typeid(std::wstring));
    }
}

JSObjectPtr toJSObject(const variant& v) {
    if (v.is_of_type<JSObjectPtr>()) return v.cast<JSObjectPtr>();
    if (v.empty() || v.is_null()) return JSObjectPtr();
    throw bad_variant_cast(v.get_type(), typeid(JSObjectPtr));
}

JSAPIPtr toJSAPI(const variant& v) {
    if (v.is_of_type<JSAPIPtr>()) return v.cast<JSAPIPtr>();
    if (v.is_of_type<JSObjectPtr>()) return v.cast<JSObjectPtr>();
    if (v.empty() || v.is_null()) return JSAPIPtr();
    throw bad_variant_cast(v.get_type(), typeid(JSAPIPtr));
}

VariantList toList(const variant& v) {
    if (v.is_of_type<VariantList>()) return v.cast<VariantList>();
    if (v.is_of_type<JSObjectPtr>() && v.cast<JSObjectPtr>()) {
        // A page array: read its length and its elements.
        JSObjectPtr array = v.cast<JSObjectPtr>();
        if (array->HasProperty("length")) {
            int length = array->GetProperty("length").convert_cast<int>();
            VariantList out;
            for (int i = 0; i < length; ++i) out.push_back(array->GetProperty(i));
            return out;
        }
    }
    throw bad_variant_cast(v.get_type(), typeid(VariantList));
}

VariantMap toMap(const variant& v) {
    if (v.is_of_type<VariantMap>()) return v.cast<VariantMap>();
    if (v.is_of_type<JSObjectPtr>() && v.cast<JSObjectPtr>()) {
        JSObjectPtr object = v.cast<JSObjectPtr>();
        std::vector<std::string> names;
        object->getMemberNames(names);
        VariantMap out;
        for (const std::string& name : names) out[name] = object->GetProperty(name);
        return out;
    }
    throw bad_variant_cast(v.get_type(), typeid(VariantMap));
}

// UTF-8 both ways; malformed input bytes become U+FFFD rather than failing.
std::string utf8FromWide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long c = static_cast<unsigned long>(text[i]);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            unsigned long low = static_cast<unsigned long>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring wideFromUtf8(const std::string& text) {
    std::wstring out;
    size_t i = 0;
    auto push = [&out](unsigned long c) {
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    };
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= text.size()) {
            push(0xFFFD);
            ++i;
            continue;
        }
        unsigned long c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (t & 0x3F);
        }
        static const unsigned long minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            push(0xFFFD);
            ++i;
            continue;
        }
        push(c);
        i += extra + 1;
    }
    return out;
}

}  // namespace detail
}  // namespace FB

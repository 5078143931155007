// Adapters from a member function to the kit's method functor: they take the script arguments
// as a list, check the count against the last parameter, convert from the last parameter to
// the first, call the member and wrap its result.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "FB/exceptions.h"
#include "FB/variant.h"

namespace FB {
namespace detail {
namespace methods {

// Argument k (counted from 1) of a call, converted to T; a value that does not convert fails
// the call with the kit's conversion message.
template <typename T>
T convertArgument(const VariantList& in, size_t k) {
    try {
        return in[k - 1].convert_cast<T>();
    } catch (const bad_variant_cast& e) {
        throw invalid_arguments("Invalid argument conversion from " + e.from + " to " + typeid(T).name() +
                                " at index " + std::to_string(k));
    }
}

inline void checkCount(const VariantList& in, size_t n) {
    if (in.size() > n) throw invalid_arguments("Too many arguments, expected " + std::to_string(n) + ".");
    if (in.size() < n) throw invalid_arguments("Error: Argument " + std::to_string(n) + " is not optional.");
}

template <typename C, typename R, typename F, typename... T>
struct method_wrapper_base {
    explicit method_wrapper_base(F f) : m_f(f) {}

    variant operator()(C* instance, const VariantList& in) const {
        return call(instance, in, std::index_sequence_for<T...>());
    }

private:
    template <size_t... I>
    variant call(C* instance, const VariantList& in, std::index_sequence<I...>) const {
        constexpr size_t n = sizeof...(T);
        if constexpr (n > 0) {
            checkCount(in, n);
            std::tuple<std::optional<std::decay_t<T>>...> args;
            // The comma fold runs left to right: I = 0 converts parameter n, I = n-1 parameter 1.
            (convertInto<n - I>(args, in), ...);
            if constexpr (std::is_void_v<R>) {
                (instance->*m_f)(std::move(*std::get<I>(args))...);
                return variant();
            } else {
                return variant((instance->*m_f)(std::move(*std::get<I>(args))...));
            }
        } else {
            (void)in;
            if constexpr (std::is_void_v<R>) {
                (instance->*m_f)();
                return variant();
            } else {
                return variant((instance->*m_f)());
            }
        }
    }

    template <size_t K, typename Tuple>
    static void convertInto(Tuple& args, const VariantList& in) {
        using P = std::decay_t<std::tuple_element_t<K - 1, std::tuple<T...>>>;
        std::get<K - 1>(args).emplace(convertArgument<P>(in, K));
    }

    F m_f;
};

template <typename C, typename R>
struct method_wrapper0 : method_wrapper_base<C, R, R (C::*)()> {
    using method_wrapper_base<C, R, R (C::*)()>::method_wrapper_base;
};
template <typename C, typename R, typename T1>
struct method_wrapper1 : method_wrapper_base<C, R, R (C::*)(T1), T1> {
    using method_wrapper_base<C, R, R (C::*)(T1), T1>::method_wrapper_base;
};
template <typename C, typename R, typename T1, typename T2>
struct method_wrapper2 : method_wrapper_base<C, R, R (C::*)(T1, T2), T1, T2> {
    using method_wrapper_base<C, R, R (C::*)(T1, T2), T1, T2>::method_wrapper_base;
};
template <typename C, typename R, typename T1, typename T2, typename T3>
struct method_wrapper3 : method_wrapper_base<C, R, R (C::*)(T1, T2, T3), T1, T2, T3> {
    using method_wrapper_base<C, R, R (C::*)(T1, T2, T3), T1, T2, T3>::method_wrapper_base;
};
template <typename C, typename R, typename T1, typename T2, typename T3, typename T4>
struct method_wrapper4 : method_wrapper_base<C, R, R (C::*)(T1, T2, T3, T4), T1, T2, T3, T4> {
    using method_wrapper_base<C, R, R (C::*)(T1, T2, T3, T4), T1, T2, T3, T4>::method_wrapper_base;
};
template <typename C, typename R, typename T1, typename T2, typename T3, typename T4, typename T5>
struct method_wrapper5 : method_wrapper_base<C, R, R (C::*)(T1, T2, T3, T4, T5), T1, T2, T3, T4, T5> {
    using method_wrapper_base<C, R, R (C::*)(T1, T2, T3, T4, T5), T1, T2, T3, T4, T5>::method_wrapper_base;
};

// Const members get the same wrappers.
template <typename C, typename R>
struct const_method_wrapper0 : method_wrapper_base<C, R, R (C::*)() const> {
    using method_wrapper_base<C, R, R (C::*)() const>::method_wrapper_base;
};
template <typename C, typename R, typename T1>
struct const_method_wrapper1 : method_wrapper_base<C, R, R (C::*)(T1) const, T1> {
    using method_wrapper_base<C, R, R (C::*)(T1) const, T1>::method_wrapper_base;
};

}  // namespace methods
}  // namespace detail
}  // namespace FB

// FB::JSAPIAuto: a script object whose members are registered by name with functors. Besides
// what a plug-in registers, every such object has the kit's own members "toString",
// "getAttribute", "setAttribute", "value" and "valid".
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>

#include "FB/JSAPI.h"
#include "FB/MethodWrappers.h"

namespace FB {

typedef boost::function<variant(const VariantList&)> CallMethodFunctor;
typedef boost::function<variant()> GetPropFunctor;
typedef boost::function<void(const variant&)> SetPropFunctor;

class JSAPIAuto : public JSAPIImpl {
public:
    explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");
    ~JSAPIAuto() override;

    // Stores the functor under the name (replacing an entry of that name) with the current access level.
    virtual void addScriptMethod(const std::string& name, const CallMethodFunctor& method);
    virtual void addScriptProperty(const std::string& name, const GetPropFunctor& getter, const SetPropFunctor& setter);
    virtual void addScriptProperty(const std::string& name, const GetPropFunctor& getter);

    void getMemberNames(std::vector<std::string>& names) const override;
    size_t getMemberCount() const override;
    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    bool HasProperty(int index) const override { return JSAPIImpl::HasProperty(index); }
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    variant GetProperty(int index) override { return JSAPIImpl::GetProperty(index); }
    void SetProperty(int index, const variant& value) override { JSAPIImpl::SetProperty(index, value); }
    variant Invoke(const std::string& name, const VariantList& args) override;

    virtual std::string ToString() { return m_description; }
    variant getAttribute(const std::string& name);
    void setAttribute(const std::string& name, const variant& value);

protected:
    struct MethodEntry {
        CallMethodFunctor call;
        int zone;
    };
    struct PropertyEntry {
        GetPropFunctor get;
        SetPropFunctor set;  // empty: read-only
        int zone;
    };

    std::string m_description;
    std::map<std::string, MethodEntry> m_methods;
    std::map<std::string, PropertyEntry> m_properties;
    std::vector<std::string> m_memberOrder;
    VariantMap m_attributes;

private:
    void remember(const std::string& name);
    bool visible(int zone) const { return zone <= getZone(); }
};

namespace detail {
template <typename C, typename T>
void callSetter(C* instance, void (C::*setter)(T), const variant& value) {
    (instance->*setter)(methods::convertArgument<std::decay_t<T>>(VariantList{value}, 1));
}
}  // namespace detail

// Method functors: the wrapper for the member's parameter count bound to the object's address.
// The functor holds no reference: it lives inside the object it points to.
template <typename I, typename C, typename R>
CallMethodFunctor make_method(I* instance, R (C::*f)()) {
    return boost::bind<variant>(detail::methods::method_wrapper0<C, R>(f), static_cast<C*>(instance),
                                boost::placeholders::_1);
}
template <typename I, typename C, typename R, typename T1>
CallMethodFunctor make_method(I* instance, R (C::*f)(T1)) {
    return boost::bind<variant>(detail::methods::method_wrapper1<C, R, T1>(f), static_cast<C*>(instance),
                                boost::placeholders::_1);
}
template <typename I, typename C, typename R, typename T1, typename T2>
CallMethodFunctor make_method(I* instance, R (C::*f)(T1, T2)) {
    return boost::bind<variant>(detail::methods::method_wrapper2<C, R, T1, T2>(f), static_cast<C*>(instance),
                                boost::placeholders::_1);
}
template <typename I, typename C, typename R, typename T1, typename T2, typename T3>
CallMethodFunctor make_method(I* instance, R (C::*f)(T1, T2, T3)) {
    return boost::bind<variant>(detail::methods::method_wrapper3<C, R, T1, T2, T3>(f), static_cast<C*>(instance),
                                boost::placeholders::_1);
}
template <typename I, typename C, typename R, typename T1, typename T2, typename T3, typename T4>
CallMethodFunctor make_method(I* instance, R (C::*f)(T1, T2, T3, T4)) {
    return boost::bind<variant>(detail::methods::method_wrapper4<C, R, T1, T2, T3, T4>(f), static_cast<C*>(instance),
                                boost::placeholders::_1);
}
template <typename I, typename C, typename R, typename T1, typename T2, typename T3, typename T4, typename T5>
CallMethodFunctor make_method(I* instance, R (C::*f)(T1, T2, T3, T4, T5)) {
    return boost::bind<variant>(detail::methods::method_wrapper5<C, R, T1, T2, T3, T4, T5>(f),
                                static_cast<C*>(instance), boost::placeholders::_1);
}
template <typename I, typename C, typename R>
CallMethodFunctor make_method(I* instance, R (C::*f)() const) {
    return boost::bind<variant>(detail::methods::const_method_wrapper0<C, R>(f), static_cast<C*>(instance),
                                boost::placeholders::_1);
}
template <typename I, typename C, typename R, typename T1>
CallMethodFunctor make_method(I* instance, R (C::*f)(T1) const) {
    return boost::bind<variant>(detail::methods::const_method_wrapper1<C, R, T1>(f), static_cast<C*>(instance),
                                boost::placeholders::_1);
}

// Property functors.
template <typename I, typename C, typename R>
GetPropFunctor make_property(I* instance, R (C::*getter)()) {
    return boost::bind(getter, static_cast<C*>(instance));
}
template <typename I, typename C, typename R>
GetPropFunctor make_property(I* instance, R (C::*getter)() const) {
    return boost::bind(getter, static_cast<C*>(instance));
}
template <typename I, typename C, typename T>
SetPropFunctor make_setter(I* instance, void (C::*setter)(T)) {
    return boost::bind(&detail::callSetter<C, T>, static_cast<C*>(instance), setter, boost::placeholders::_1);
}

}  // namespace FB

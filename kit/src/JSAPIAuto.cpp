#include "FB/JSAPIAuto.h"

namespace FB {

variant JSAPIImpl::GetProperty(int index) { throw invalid_member(std::to_string(index)); }
void JSAPIImpl::SetProperty(int index, const variant&) { throw invalid_member(std::to_string(index)); }
void JSAPIImpl::RemoveProperty(const std::string& name) { throw invalid_member(name); }

JSAPIAuto::JSAPIAuto(const std::string& description) : m_description(description) {
    addScriptMethod("toString", make_method(this, &JSAPIAuto::ToString));
    addScriptMethod("getAttribute", make_method(this, &JSAPIAuto::getAttribute));
    addScriptMethod("setAttribute", make_method(this, &JSAPIAuto::setAttribute));
    addScriptProperty("value", make_property(this, &JSAPIAuto::ToString));
    addScriptProperty("valid", make_property(this, &JSAPIAuto::isValid));
}

JSAPIAuto::~JSAPIAuto() = default;

void JSAPIAuto::remember(const std::string& name) {
    for (const std::string& known : m_memberOrder)
        if (known == name) return;
    m_memberOrder.push_back(name);
}

void JSAPIAuto::addScriptMethod(const std::string& name, const CallMethodFunctor& method) {
    m_methods[name] = MethodEntry{method, getZone()};
    remember(name);
}

void JSAPIAuto::addScriptProperty(const std::string& name, const GetPropFunctor& getter, const SetPropFunctor& setter) {
    m_properties[name] = PropertyEntry{getter, setter, getZone()};
    remember(name);
}

void JSAPIAuto::addScriptProperty(const std::string& name, const GetPropFunctor& getter) {
    addScriptProperty(name, getter, SetPropFunctor());
}

void JSAPIAuto::getMemberNames(std::vector<std::string>& names) const {
    names.clear();
    for (const std::string& name : m_memberOrder)
        if (HasMethod(name) || HasProperty(name)) names.push_back(name);
}

size_t JSAPIAuto::getMemberCount() const {
    std::vector<std::string> names;
    getMemberNames(names);
    return names.size();
}

bool JSAPIAuto::HasMethod(const std::string& name) const {
    auto it = m_methods.find(name);
    return it != m_methods.end() && visible(it->second.zone);
}

bool JSAPIAuto::HasProperty(const std::string& name) const {
    auto it = m_properties.find(name);
    return it != m_properties.end() && visible(it->second.zone);
}

variant JSAPIAuto::GetProperty(const std::string& name) {
    if (!m_valid) throw object_invalidated();
    auto it = m_properties.find(name);
    if (it == m_properties.end() || !visible(it->second.zone)) throw invalid_member(name);
    return it->second.get();
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value) {
    if (!m_valid) throw object_invalidated();
    auto it = m_properties.find(name);
    if (it == m_properties.end() || !visible(it->second.zone)) throw invalid_member(name);
    if (!it->second.set) throw script_error("Property " + name + " is read-only");
    it->second.set(value);
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args) {
    if (!m_valid) throw object_invalidated();
    auto it = m_methods.find(name);
    if (it == m_methods.end() || !visible(it->second.zone)) throw invalid_member(name);
    // A copy, so that a member may re-register itself while it runs.
    CallMethodFunctor call = it->second.call;
    return call(args);
}

variant JSAPIAuto::getAttribute(const std::string& name) {
    auto it = m_attributes.find(name);
    return it == m_attributes.end() ? variant() : it->second;
}

void JSAPIAuto::setAttribute(const std::string& name, const variant& value) { m_attributes[name] = value; }

}  // namespace FB

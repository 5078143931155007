// FB::JSAPI: an object that script can use (ours or the page's); FB::JSAPIImpl: the common
// base that keeps validity and the access level with which members are registered.
#pragma once

#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "FB/variant.h"

namespace FB {

typedef boost::weak_ptr<JSAPI> JSAPIWeakPtr;

// Access levels: a member is visible while the object's current level is at least the level it
// was registered with.
enum SecurityZone {
    SecurityScope_Public = 0,
    SecurityScope_Protected = 2,
    SecurityScope_Private = 4,
    SecurityScope_Local = 6
};

class JSAPI : public boost::enable_shared_from_this<JSAPI>, private boost::noncopyable {
public:
    JSAPI() = default;
    virtual ~JSAPI() = default;

    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;

    virtual void getMemberNames(std::vector<std::string>& names) const = 0;
    virtual size_t getMemberCount() const = 0;

    virtual bool HasMethod(const std::string& name) const = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    virtual bool HasProperty(int index) const = 0;

    virtual variant GetProperty(const std::string& name) = 0;
    virtual void SetProperty(const std::string& name, const variant& value) = 0;
    virtual variant GetProperty(int index) = 0;
    virtual void SetProperty(int index, const variant& value) = 0;
    virtual void RemoveProperty(const std::string& name) = 0;

    // An empty name calls the object itself.
    virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
};

class JSAPIImpl : public JSAPI {
public:
    JSAPIImpl() : m_valid(true), m_zone(SecurityScope_Public) {}
    ~JSAPIImpl() override = default;

    void invalidate() override { m_valid = false; }
    bool isValid() const override { return m_valid; }

    bool HasProperty(int) const override { return false; }
    variant GetProperty(int index) override;
    void SetProperty(int index, const variant& value) override;
    void RemoveProperty(const std::string& name) override;
    using JSAPI::GetProperty;
    using JSAPI::HasProperty;
    using JSAPI::SetProperty;

    int getZone() const { return m_zone; }
    void setZone(int zone) { m_zone = zone; }

protected:
    bool m_valid;
    int m_zone;
};

}  // namespace FB

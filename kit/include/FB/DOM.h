// FB::DOM: typed reads from page objects: a node reads its named properties, the window its
// nodes.
#pragma once

#include <string>

#include <boost/make_shared.hpp>

#include "FB/JSObject.h"

namespace FB {
namespace DOM {

class Node;
typedef boost::shared_ptr<Node> NodePtr;

class Node {
public:
    explicit Node(const JSObjectPtr& object) : m_object(object) {}
    virtual ~Node() = default;

    JSObjectPtr getJSObject() const { return m_object; }

    template <typename T>
    T getProperty(const std::string& name) const {
        return m_object->GetProperty(name).convert_cast<T>();
    }
    void setProperty(const std::string& name, const variant& value) const { m_object->SetProperty(name, value); }

    // The named property as a node; script_error when it is not an object.
    NodePtr getNode(const std::string& name) const;

protected:
    JSObjectPtr m_object;
};

class Window : public Node {
public:
    explicit Window(const JSObjectPtr& object) : Node(object) {}
};

inline NodePtr Node::getNode(const std::string& name) const {
    JSObjectPtr object = getProperty<JSObjectPtr>(name);
    if (!object) throw script_error("Property " + name + " is not an object");
    return boost::make_shared<Node>(object);
}

}  // namespace DOM
}  // namespace FB

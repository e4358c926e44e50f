#include "foundation/json/Elements.h"

#include <algorithm>

namespace json {

class UnknownElement::Imp {
  public:
    virtual ~Imp() = default;
    virtual std::unique_ptr<Imp> Clone() const = 0;
    virtual void Accept(ConstVisitor& visitor) const = 0;
    virtual void Accept(Visitor& visitor) = 0;
    virtual bool Equals(const Imp& other) const = 0;
};

namespace {

template <typename ElementTypeT>
class ImpT : public UnknownElement::Imp {
  public:
    explicit ImpT(const ElementTypeT& element) : m_Element(element) {}

    std::unique_ptr<UnknownElement::Imp> Clone() const override {
        return std::make_unique<ImpT>(m_Element);
    }
    void Accept(ConstVisitor& visitor) const override { visitor.Visit(m_Element); }
    void Accept(Visitor& visitor) override { visitor.Visit(m_Element); }
    bool Equals(const UnknownElement::Imp& other) const override {
        const auto* same = dynamic_cast<const ImpT*>(&other);
        return same != nullptr && same->m_Element == m_Element;
    }

    ElementTypeT m_Element;
};

}  // namespace

UnknownElement::UnknownElement() : m_pImp(std::make_unique<ImpT<Null>>(Null())) {}
UnknownElement::UnknownElement(const UnknownElement& other) : m_pImp(other.m_pImp->Clone()) {}
UnknownElement::UnknownElement(UnknownElement&& other)
    : m_pImp(std::make_unique<ImpT<Null>>(Null())) {
    // The moved-from element keeps a Null, so it stays usable.
    m_pImp.swap(other.m_pImp);
}
UnknownElement::UnknownElement(const Object& object)
    : m_pImp(std::make_unique<ImpT<Object>>(object)) {}
UnknownElement::UnknownElement(const Array& array) : m_pImp(std::make_unique<ImpT<Array>>(array)) {}
UnknownElement::UnknownElement(const Number& number)
    : m_pImp(std::make_unique<ImpT<Number>>(number)) {}
UnknownElement::UnknownElement(const Boolean& boolean)
    : m_pImp(std::make_unique<ImpT<Boolean>>(boolean)) {}
UnknownElement::UnknownElement(const String& string)
    : m_pImp(std::make_unique<ImpT<String>>(string)) {}
UnknownElement::UnknownElement(const Null& null) : m_pImp(std::make_unique<ImpT<Null>>(null)) {}
UnknownElement::~UnknownElement() = default;

UnknownElement& UnknownElement::operator=(const UnknownElement& other) {
    if (this != &other) {
        // Clone first: `other` may live inside this element.
        std::unique_ptr<Imp> copy = other.m_pImp->Clone();
        m_pImp = std::move(copy);
    }
    return *this;
}

UnknownElement& UnknownElement::operator=(UnknownElement&& other) {
    if (this != &other) {
        // `other` may live inside this element, so take its value before dropping ours.
        std::unique_ptr<Imp> taken = std::make_unique<ImpT<Null>>(Null());
        taken.swap(other.m_pImp);
        m_pImp = std::move(taken);
    }
    return *this;
}

template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
    const auto* imp = dynamic_cast<const ImpT<ElementTypeT>*>(m_pImp.get());
    if (imp == nullptr) {
        throw Exception("Bad cast");
    }
    return imp->m_Element;
}

template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
    auto* imp = dynamic_cast<ImpT<ElementTypeT>*>(m_pImp.get());
    if (imp == nullptr) {
        auto replacement = std::make_unique<ImpT<ElementTypeT>>(ElementTypeT());
        imp = replacement.get();
        m_pImp = std::move(replacement);
    }
    return imp->m_Element;
}

UnknownElement::operator const Object&() const {
    return CastTo<Object>();
}
UnknownElement::operator const Array&() const {
    return CastTo<Array>();
}
UnknownElement::operator const Number&() const {
    return CastTo<Number>();
}
UnknownElement::operator const Boolean&() const {
    return CastTo<Boolean>();
}
UnknownElement::operator const String&() const {
    return CastTo<String>();
}
UnknownElement::operator const Null&() const {
    return CastTo<Null>();
}

UnknownElement::operator Object&() {
    return ConvertTo<Object>();
}
UnknownElement::operator Array&() {
    return ConvertTo<Array>();
}
UnknownElement::operator Number&() {
    return ConvertTo<Number>();
}
UnknownElement::operator Boolean&() {
    return ConvertTo<Boolean>();
}
UnknownElement::operator String&() {
    return ConvertTo<String>();
}
UnknownElement::operator Null&() {
    return ConvertTo<Null>();
}

UnknownElement& UnknownElement::operator[](const std::string& key) {
    return ConvertTo<Object>()[key];
}
const UnknownElement& UnknownElement::operator[](const std::string& key) const {
    return CastTo<Object>()[key];
}
UnknownElement& UnknownElement::operator[](size_t index) {
    return ConvertTo<Array>()[index];
}
const UnknownElement& UnknownElement::operator[](size_t index) const {
    return CastTo<Array>()[index];
}

void UnknownElement::Accept(ConstVisitor& visitor) const {
    static_cast<const Imp&>(*m_pImp).Accept(visitor);
}
void UnknownElement::Accept(Visitor& visitor) {
    m_pImp->Accept(visitor);
}

bool UnknownElement::operator==(const UnknownElement& other) const {
    return m_pImp->Equals(*other.m_pImp);
}

Object::Member::Member(const std::string& nameIn, const UnknownElement& elementIn)
    : name(nameIn), element(elementIn) {}

bool Object::Member::operator==(const Member& other) const {
    return name == other.name && element == other.element;
}

Object::iterator Object::Find(const std::string& name) {
    return std::find_if(m_Members.begin(), m_Members.end(),
                        [&name](const Member& member) { return member.name == name; });
}

Object::const_iterator Object::Find(const std::string& name) const {
    return std::find_if(m_Members.begin(), m_Members.end(),
                        [&name](const Member& member) { return member.name == name; });
}

Object::iterator Object::Insert(const Member& member) {
    return Insert(member, End());
}

Object::iterator Object::Insert(const Member& member, iterator itWhere) {
    if (Find(member.name) != End()) {
        throw Exception("Object member already exists: " + member.name);
    }
    return m_Members.insert(itWhere, member);
}

Object::iterator Object::Erase(iterator itWhere) {
    return m_Members.erase(itWhere);
}

UnknownElement& Object::operator[](const std::string& name) {
    iterator it = Find(name);
    if (it == End()) {
        it = m_Members.insert(End(), Member(name));
    }
    return it->element;
}

const UnknownElement& Object::operator[](const std::string& name) const {
    const_iterator it = Find(name);
    if (it == End()) {
        throw Exception("Object name not found: " + name);
    }
    return it->element;
}

Array::iterator Array::Insert(const UnknownElement& element) {
    return Insert(element, End());
}

Array::iterator Array::Insert(const UnknownElement& element, iterator itWhere) {
    return m_Elements.insert(itWhere, element);
}

UnknownElement& Array::operator[](size_t index) {
    if (index >= m_Elements.size()) {
        m_Elements.resize(index + 1);
    }
    return m_Elements[index];
}

const UnknownElement& Array::operator[](size_t index) const {
    if (index >= m_Elements.size()) {
        throw Exception("Array out of bounds");
    }
    return m_Elements[index];
}

}  // namespace json

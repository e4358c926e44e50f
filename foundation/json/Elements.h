#pragma once

// The Cajun-compatible JSON object model: an object keeps its members in insertion order and
// refuses a second member of one name; numbers are doubles; every value sits in an
// UnknownElement that knows its kind and casts to it. Text is read by json::Reader (RapidJSON's
// reader building the elements) and written by json::Writer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace json {

class Visitor;
class ConstVisitor;

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A plain value (number, string or boolean) with implicit access to what it holds.
template <typename DataTypeT>
class TrivialType_T {
  public:
    TrivialType_T(const DataTypeT& t = DataTypeT()) : m_tValue(t) {}  // NOLINT: implicit by design

    operator DataTypeT&() { return Value(); }
    operator const DataTypeT&() const { return Value(); }

    DataTypeT& Value() { return m_tValue; }
    const DataTypeT& Value() const { return m_tValue; }

    bool operator==(const TrivialType_T& other) const { return m_tValue == other.m_tValue; }
    bool operator!=(const TrivialType_T& other) const { return !(*this == other); }

  private:
    DataTypeT m_tValue;
};

typedef TrivialType_T<double> Number;
typedef TrivialType_T<bool> Boolean;
typedef TrivialType_T<std::string> String;

class Null {
  public:
    bool operator==(const Null&) const { return true; }
    bool operator!=(const Null&) const { return false; }
};

class Object;
class Array;

namespace detail {

// The list nodes of one object, taken from blocks that grow with it: a parse appends members by
// the hundred thousand, and an allocation each cost more than the rest of the read. An erased
// node is taken again by the next insert; the blocks go with the last list that uses them.
class NodePool {
  public:
    explicit NodePool(size_t nodeSize) : m_nodeSize(nodeSize) {}
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool();

    size_t NodeSize() const { return m_nodeSize; }
    void* Take();
    void Give(void* node);

  private:
    struct Free {
        Free* next;
    };
    struct Block {
        void* start;
        size_t size;
    };

    size_t m_nodeSize;
    size_t m_nextBlockNodes = 2;
    std::vector<Block> m_blocks;
    char* m_unused = nullptr;  // the rest of the last block
    char* m_unusedEnd = nullptr;
    Free* m_free = nullptr;
};

// Allocates single nodes from a pool of its own, made on its first node. Copies of a list get
// their own (select_on_container_copy_construction), moved lists take theirs along, so nodes
// always go back to the pool they came from, and no two objects share one.
template <typename T>
class PooledAllocator {
  public:
    typedef T value_type;
    typedef std::false_type propagate_on_container_copy_assignment;
    typedef std::true_type propagate_on_container_move_assignment;
    typedef std::true_type propagate_on_container_swap;
    typedef std::false_type is_always_equal;

    PooledAllocator() noexcept = default;
    PooledAllocator(const PooledAllocator&) noexcept = default;
    PooledAllocator(PooledAllocator&& other) noexcept : m_pool(std::move(other.m_pool)) {}
    template <typename U>
    PooledAllocator(const PooledAllocator<U>& other) noexcept : m_pool(other.m_pool) {}
    PooledAllocator& operator=(const PooledAllocator&) noexcept = default;
    PooledAllocator& operator=(PooledAllocator&& other) noexcept {
        m_pool = std::move(other.m_pool);
        return *this;
    }

    PooledAllocator select_on_container_copy_construction() const { return PooledAllocator(); }

    T* allocate(size_t count) {
        if (count != 1) {
            return std::allocator<T>().allocate(count);
        }
        if (!m_pool) {
            m_pool = std::make_shared<NodePool>(sizeof(T));
        }
        if (m_pool->NodeSize() != sizeof(T)) {
            return std::allocator<T>().allocate(count);
        }
        return static_cast<T*>(m_pool->Take());
    }
    void deallocate(T* node, size_t count) noexcept {
        if (count == 1 && m_pool && m_pool->NodeSize() == sizeof(T)) {
            m_pool->Give(node);
        } else {
            std::allocator<T>().deallocate(node, count);
        }
    }

    template <typename U>
    bool operator==(const PooledAllocator<U>& other) const noexcept {
        return m_pool == other.m_pool;
    }
    template <typename U>
    bool operator!=(const PooledAllocator<U>& other) const noexcept {
        return !(*this == other);
    }

  private:
    template <typename U>
    friend class PooledAllocator;

    std::shared_ptr<NodePool> m_pool;
};

}  // namespace detail

// Holds one element of any kind; a new one holds Null.
class UnknownElement {
  public:
    UnknownElement();
    UnknownElement(const UnknownElement& other);
    UnknownElement(UnknownElement&& other);
    UnknownElement(const Object& object);    // NOLINT: implicit by design
    UnknownElement(const Array& array);      // NOLINT
    UnknownElement(const Number& number);    // NOLINT
    UnknownElement(const Boolean& boolean);  // NOLINT
    UnknownElement(const String& string);    // NOLINT
    UnknownElement(const Null& null);        // NOLINT
    // Inline, as a parsed object's members are mostly numbers, which hold nothing to free.
    ~UnknownElement() {
        if (m_kind >= Kind::kString) {
            Destroy();
        }
    }

    UnknownElement& operator=(const UnknownElement& other);
    UnknownElement& operator=(UnknownElement&& other);

    // Read access: throws json::Exception "Bad cast" when the element is of another kind.
    operator const Object&() const;
    operator const Array&() const;
    operator const Number&() const;
    operator const Boolean&() const;
    operator const String&() const;
    operator const Null&() const;

    // Write access: an element of another kind is first replaced by an empty one of the asked
    // kind, so `elem["a"] = ...` turns a Null into an object.
    operator Object&();
    operator Array&();
    operator Number&();
    operator Boolean&();
    operator String&();
    operator Null&();

    // Member access when the element is an object (the const form throws when it is not, or
    // when the member is missing).
    UnknownElement& operator[](const std::string& key);
    const UnknownElement& operator[](const std::string& key) const;
    // Element access when the element is an array.
    UnknownElement& operator[](size_t index);
    const UnknownElement& operator[](size_t index) const;

    void Accept(ConstVisitor& visitor) const;
    void Accept(Visitor& visitor);

    bool operator==(const UnknownElement& other) const;
    bool operator!=(const UnknownElement& other) const { return !(*this == other); }

  private:
    // The kinds from kString on hold something to free.
    enum class Kind : unsigned char { kNull, kBoolean, kNumber, kString, kObject, kArray };

    // Numbers, booleans and strings sit in the element itself: a parse makes one element per
    // value, and an allocation for each cost more than the parse. Objects and arrays live apart,
    // so that a reference to one stays true while its element moves.
    union Value {
        Value() {}
        ~Value() {}
        Number number;
        Boolean boolean;
        String string;
        Object* object;
        Array* array;
    };

    template <typename ElementTypeT>
    ElementTypeT* Held();  // null when the element is of another kind
    template <typename ElementTypeT>
    const ElementTypeT& CastTo() const;
    template <typename ElementTypeT>
    ElementTypeT& ConvertTo();
    void Destroy();                        // leaves a Null
    void TakeFrom(UnknownElement& other);  // into a Null; `other` is left a Null

    Kind m_kind = Kind::kNull;
    Value m_value;
};

// Members in insertion order; a name occurs at most once. Objects of more than a few members
// keep an index by name beside the list, so that finding, inserting and the duplicate check of
// an insert cost the same whatever the count: an object of outside text may hold millions. The
// index is made on the first look-up that needs it: a read of the member after the one read last
// (readers mostly take members in their order) answers without it.
class Object {
  public:
    struct Member {
        // A member holding Null, made without a Null to copy: the reader makes one per name.
        Member(const std::string& nameIn = std::string());  // NOLINT: implicit by design
        Member(const std::string& nameIn, const UnknownElement& elementIn);
        bool operator==(const Member& other) const;

        // Fixed once the member exists: the object's index is keyed by it.
        const std::string name;
        UnknownElement element;
    };

    typedef std::list<Member, detail::PooledAllocator<Member>> Members;
    typedef Members::iterator iterator;
    typedef Members::const_iterator const_iterator;

    // Below this many members a look-up walks the list; from it on the index answers.
    static constexpr size_t kIndexFromSize = 16;

    Object();
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    bool operator==(const Object& other) const { return m_Members == other.m_Members; }
    bool operator!=(const Object& other) const { return !(*this == other); }

    iterator Begin() { return m_Members.begin(); }
    iterator End() { return m_Members.end(); }
    const_iterator Begin() const { return m_Members.begin(); }
    const_iterator End() const { return m_Members.end(); }
    iterator begin() { return m_Members.begin(); }
    iterator end() { return m_Members.end(); }
    const_iterator begin() const { return m_Members.begin(); }
    const_iterator end() const { return m_Members.end(); }

    size_t Size() const { return m_Members.size(); }
    bool Empty() const { return m_Members.empty(); }

    // The member of that name, or End().
    iterator Find(const std::string& name);
    const_iterator Find(const std::string& name) const;

    // Appends (or inserts before itWhere); throws json::Exception
    // "Object member already exists: <name>" when the name is taken.
    iterator Insert(const Member& member);
    iterator Insert(const Member& member, iterator itWhere);
    iterator Erase(iterator itWhere);

    // Non-const: the member of that name, appended as Null when missing.
    UnknownElement& operator[](const std::string& name);
    // Const: throws json::Exception "Object name not found: <name>" when missing.
    const UnknownElement& operator[](const std::string& name) const;

    void Clear();

  private:
    // The reader appends a parsed object's members unchecked and checks their names once, at the
    // object's end: one pass over them all costs a fraction of one look-up per member.
    friend class ElementBuilder;
    iterator AppendUnchecked(const std::string& name);
    // A member as the reader lists it while it appends, with its name's hash taken while the
    // name is at hand.
    struct Listed {
        uint64_t hash;
        iterator member;
    };
    static uint64_t HashOfName(std::string_view name);
    // Of the members listed (all of this object's, in member order), the place of the first
    // whose name an earlier one holds, or `count` (then the object is whole again).
    size_t FindRepeated(const Listed* listed, size_t count);

    // Names to members by open addressing, keyed with a secret per process so that outside
    // text cannot choose names that all land on one spot.
    class Index;

    iterator FindListed(const std::string& name) const;
    // The index, made now when there is none; const, as look-ups of a shared object make it.
    Index* IndexOf() const;
    void DropIndex();

    Members m_Members;
    // Owned; null until a look-up in an object of kIndexFromSize members or more needs it.
    // Published once made, as readers of a shared object may race to make it.
    mutable std::atomic<Index*> m_pIndex{nullptr};
    // The member after the one found last: the first one tried by the next look-up. Readers of
    // a shared object move it with their reads, so it is atomic; any value of it is a member.
    mutable std::atomic<iterator> m_next;
};

class Array {
  public:
    typedef std::deque<UnknownElement> Elements;
    typedef Elements::iterator iterator;
    typedef Elements::const_iterator const_iterator;

    bool operator==(const Array& other) const { return m_Elements == other.m_Elements; }
    bool operator!=(const Array& other) const { return !(*this == other); }

    iterator Begin() { return m_Elements.begin(); }
    iterator End() { return m_Elements.end(); }
    const_iterator Begin() const { return m_Elements.begin(); }
    const_iterator End() const { return m_Elements.end(); }
    iterator begin() { return m_Elements.begin(); }
    iterator end() { return m_Elements.end(); }
    const_iterator begin() const { return m_Elements.begin(); }
    const_iterator end() const { return m_Elements.end(); }

    iterator Insert(const UnknownElement& element);  // appends
    iterator Insert(const UnknownElement& element, iterator itWhere);
    iterator Erase(iterator itWhere) { return m_Elements.erase(itWhere); }
    void Resize(size_t newSize) { m_Elements.resize(newSize); }
    void Clear() { m_Elements.clear(); }

    size_t Size() const { return m_Elements.size(); }
    bool Empty() const { return m_Elements.empty(); }

    // Non-const: grows the array with Nulls up to the index.
    UnknownElement& operator[](size_t index);
    // Const: throws json::Exception "Array out of bounds" past the end.
    const UnknownElement& operator[](size_t index) const;

  private:
    Elements m_Elements;
};

class Visitor {
  public:
    virtual ~Visitor() = default;
    virtual void Visit(Array& array) = 0;
    virtual void Visit(Object& object) = 0;
    virtual void Visit(Number& number) = 0;
    virtual void Visit(String& string) = 0;
    virtual void Visit(Boolean& boolean) = 0;
    virtual void Visit(Null& null) = 0;
};

class ConstVisitor {
  public:
    virtual ~ConstVisitor() = default;
    virtual void Visit(const Array& array) = 0;
    virtual void Visit(const Object& object) = 0;
    virtual void Visit(const Number& number) = 0;
    virtual void Visit(const String& string) = 0;
    virtual void Visit(const Boolean& boolean) = 0;
    virtual void Visit(const Null& null) = 0;
};

}  // namespace json

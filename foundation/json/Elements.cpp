#include "foundation/json/Elements.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <random>
#include <type_traits>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNBY_JSON_POOL_FENCE 1
#endif
#endif
#if !defined(TARNBY_JSON_POOL_FENCE) && defined(__SANITIZE_ADDRESS__)
#define TARNBY_JSON_POOL_FENCE 1
#endif
#ifdef TARNBY_JSON_POOL_FENCE
#include <sanitizer/asan_interface.h>
#endif

namespace json {

namespace {

// A Null element holds nothing, so the Null it reads as is shared.
Null& sharedNull() {
    static Null s_null;  // has no state, so sharing it is invisible
    return s_null;
}

}  // namespace

UnknownElement::UnknownElement() = default;

UnknownElement::UnknownElement(const UnknownElement& other) {
    switch (other.m_kind) {
        case Kind::kNull:
            break;
        case Kind::kBoolean:
            new (&m_value.boolean) Boolean(other.m_value.boolean);
            break;
        case Kind::kNumber:
            new (&m_value.number) Number(other.m_value.number);
            break;
        case Kind::kString:
            new (&m_value.string) String(other.m_value.string);
            break;
        case Kind::kObject:
            m_value.object = new Object(*other.m_value.object);
            break;
        case Kind::kArray:
            m_value.array = new Array(*other.m_value.array);
            break;
    }
    m_kind = other.m_kind;
}

UnknownElement::UnknownElement(UnknownElement&& other) {
    // The moved-from element is left a Null, so it stays usable.
    TakeFrom(other);
}

UnknownElement::UnknownElement(const Object& object) {
    m_value.object = new Object(object);
    m_kind = Kind::kObject;
}
UnknownElement::UnknownElement(const Array& array) {
    m_value.array = new Array(array);
    m_kind = Kind::kArray;
}
UnknownElement::UnknownElement(const Number& number) {
    new (&m_value.number) Number(number);
    m_kind = Kind::kNumber;
}
UnknownElement::UnknownElement(const Boolean& boolean) {
    new (&m_value.boolean) Boolean(boolean);
    m_kind = Kind::kBoolean;
}
UnknownElement::UnknownElement(const String& string) {
    new (&m_value.string) String(string);
    m_kind = Kind::kString;
}
UnknownElement::UnknownElement(const Null&) {}

void UnknownElement::Destroy() {
    switch (m_kind) {
        case Kind::kNull:
        case Kind::kBoolean:
        case Kind::kNumber:
            break;
        case Kind::kString:
            m_value.string.~String();
            break;
        case Kind::kObject:
            delete m_value.object;
            break;
        case Kind::kArray:
            delete m_value.array;
            break;
    }
    m_kind = Kind::kNull;
}

void UnknownElement::TakeFrom(UnknownElement& other) {
    switch (other.m_kind) {
        case Kind::kNull:
            break;
        case Kind::kBoolean:
            new (&m_value.boolean) Boolean(other.m_value.boolean);
            break;
        case Kind::kNumber:
            new (&m_value.number) Number(other.m_value.number);
            break;
        case Kind::kString:
            new (&m_value.string) String(std::move(other.m_value.string));
            other.m_value.string.~String();
            break;
        case Kind::kObject:
            m_value.object = other.m_value.object;
            break;
        case Kind::kArray:
            m_value.array = other.m_value.array;
            break;
    }
    m_kind = other.m_kind;
    other.m_kind = Kind::kNull;
}

UnknownElement& UnknownElement::operator=(const UnknownElement& other) {
    if (this != &other) {
        // Copy first: `other` may live inside this element.
        UnknownElement copy(other);
        Destroy();
        TakeFrom(copy);
    }
    return *this;
}

UnknownElement& UnknownElement::operator=(UnknownElement&& other) {
    if (this != &other) {
        // `other` may live inside this element, so take its value before dropping ours.
        UnknownElement taken(std::move(other));
        Destroy();
        TakeFrom(taken);
    }
    return *this;
}

template <typename ElementTypeT>
ElementTypeT* UnknownElement::Held() {
    if constexpr (std::is_same<ElementTypeT, Null>::value) {
        return m_kind == Kind::kNull ? &sharedNull() : nullptr;
    } else if constexpr (std::is_same<ElementTypeT, Boolean>::value) {
        return m_kind == Kind::kBoolean ? &m_value.boolean : nullptr;
    } else if constexpr (std::is_same<ElementTypeT, Number>::value) {
        return m_kind == Kind::kNumber ? &m_value.number : nullptr;
    } else if constexpr (std::is_same<ElementTypeT, String>::value) {
        return m_kind == Kind::kString ? &m_value.string : nullptr;
    } else if constexpr (std::is_same<ElementTypeT, Object>::value) {
        return m_kind == Kind::kObject ? m_value.object : nullptr;
    } else {
        static_assert(std::is_same<ElementTypeT, Array>::value, "not an element kind");
        return m_kind == Kind::kArray ? m_value.array : nullptr;
    }
}

template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
    const ElementTypeT* held = const_cast<UnknownElement*>(this)->Held<ElementTypeT>();
    if (held == nullptr) {
        throw Exception("Bad cast");
    }
    return *held;
}

template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
    if (ElementTypeT* held = Held<ElementTypeT>()) {
        return *held;
    }
    Destroy();
    if constexpr (std::is_same<ElementTypeT, Null>::value) {
        return sharedNull();
    } else if constexpr (std::is_same<ElementTypeT, Object>::value) {
        m_value.object = new Object();
        m_kind = Kind::kObject;
        return *m_value.object;
    } else if constexpr (std::is_same<ElementTypeT, Array>::value) {
        m_value.array = new Array();
        m_kind = Kind::kArray;
        return *m_value.array;
    } else if constexpr (std::is_same<ElementTypeT, Number>::value) {
        // Made in place: the reader writes every number through here.
        new (&m_value.number) Number();
        m_kind = Kind::kNumber;
        return m_value.number;
    } else if constexpr (std::is_same<ElementTypeT, Boolean>::value) {
        new (&m_value.boolean) Boolean();
        m_kind = Kind::kBoolean;
        return m_value.boolean;
    } else {
        static_assert(std::is_same<ElementTypeT, String>::value, "not an element kind");
        new (&m_value.string) String();
        m_kind = Kind::kString;
        return m_value.string;
    }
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
    switch (m_kind) {
        case Kind::kNull:
            visitor.Visit(static_cast<const Null&>(sharedNull()));
            break;
        case Kind::kBoolean:
            visitor.Visit(static_cast<const Boolean&>(m_value.boolean));
            break;
        case Kind::kNumber:
            visitor.Visit(static_cast<const Number&>(m_value.number));
            break;
        case Kind::kString:
            visitor.Visit(static_cast<const String&>(m_value.string));
            break;
        case Kind::kObject:
            visitor.Visit(static_cast<const Object&>(*m_value.object));
            break;
        case Kind::kArray:
            visitor.Visit(static_cast<const Array&>(*m_value.array));
            break;
    }
}

void UnknownElement::Accept(Visitor& visitor) {
    switch (m_kind) {
        case Kind::kNull:
            visitor.Visit(sharedNull());
            break;
        case Kind::kBoolean:
            visitor.Visit(m_value.boolean);
            break;
        case Kind::kNumber:
            visitor.Visit(m_value.number);
            break;
        case Kind::kString:
            visitor.Visit(m_value.string);
            break;
        case Kind::kObject:
            visitor.Visit(*m_value.object);
            break;
        case Kind::kArray:
            visitor.Visit(*m_value.array);
            break;
    }
}

bool UnknownElement::operator==(const UnknownElement& other) const {
    if (m_kind != other.m_kind) {
        return false;
    }
    switch (m_kind) {
        case Kind::kNull:
            return true;
        case Kind::kBoolean:
            return m_value.boolean == other.m_value.boolean;
        case Kind::kNumber:
            return m_value.number == other.m_value.number;
        case Kind::kString:
            return m_value.string == other.m_value.string;
        case Kind::kObject:
            return *m_value.object == *other.m_value.object;
        case Kind::kArray:
            return *m_value.array == *other.m_value.array;
    }
    return false;
}

namespace detail {

namespace {

// Under AddressSanitizer a node is fenced off while the pool holds it, so that a use of an
// erased member is still caught as with the heap's own nodes.

void fence(void* node, size_t size) {
#ifdef TARNBY_JSON_POOL_FENCE
    __asan_poison_memory_region(node, size);
#else
    (void)node;
    (void)size;
#endif
}

void unfence(void* node, size_t size) {
#ifdef TARNBY_JSON_POOL_FENCE
    __asan_unpoison_memory_region(node, size);
#else
    (void)node;
    (void)size;
#endif
}

// Whole blocks of the largest size, kept for the next large object: the heap hands a large
// object's memory back to the system when it goes, and the next one would fault every page of it
// in again. Bounded, as the heap's own free lists would hold as much after a parse.
class SpareBlocks {
  public:
    static constexpr size_t kMostBytes = size_t{32} << 20;

    void* Take(size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_blocks.empty() || size != m_blockSize) {
            return nullptr;
        }
        void* block = m_blocks.back();
        m_blocks.pop_back();
        return block;
    }

    // False when it is not kept: then the caller frees it.
    bool Keep(void* block, size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_blocks.empty()) {
            m_blockSize = size;
        }
        if (size != m_blockSize || (m_blocks.size() + 1) * size > kMostBytes) {
            return false;
        }
        m_blocks.push_back(block);
        return true;
    }

  private:
    std::mutex m_mutex;
    std::vector<void*> m_blocks;
    size_t m_blockSize = 0;
};

SpareBlocks& spareBlocks() {
    static SpareBlocks* s_spare = new SpareBlocks();  // never destroyed: pools outlive statics
    return *s_spare;
}

constexpr size_t kMostBlockNodes = 512;

}  // namespace

NodePool::~NodePool() {
    for (const Block& block : m_blocks) {
        if (block.size != kMostBlockNodes * m_nodeSize ||
            !spareBlocks().Keep(block.start, block.size)) {
            unfence(block.start, block.size);
            ::operator delete(block.start);
        }
    }
}

void* NodePool::Take() {
    if (m_free != nullptr) {
        Free* node = m_free;
        unfence(node, m_nodeSize);
        m_free = node->next;
        return node;
    }
    if (m_unused == m_unusedEnd) {
        // Blocks double up to a bound, so that a small object takes little and a large one few.
        const size_t size = m_nextBlockNodes * m_nodeSize;
        m_blocks.push_back({nullptr, 0});  // first, so that a block is never left unlisted
        char* block = nullptr;
        if (m_nextBlockNodes == kMostBlockNodes) {
            block = static_cast<char*>(spareBlocks().Take(size));
        }
        try {
            if (block == nullptr) {
                block = static_cast<char*>(::operator new(size));
            }
        } catch (...) {
            m_blocks.pop_back();
            throw;
        }
        m_blocks.back() = {block, size};
        fence(block, size);
        m_unused = block;
        m_unusedEnd = block + size;
        m_nextBlockNodes = std::min(m_nextBlockNodes * 2, kMostBlockNodes);
    }
    void* node = m_unused;
    m_unused += m_nodeSize;
    unfence(node, m_nodeSize);
    return node;
}

void NodePool::Give(void* node) {
    Free* freed = static_cast<Free*>(node);
    freed->next = m_free;
    m_free = freed;
    fence(node, m_nodeSize);
}

}  // namespace detail

Object::Member::Member(const std::string& nameIn) : name(nameIn) {}

Object::Member::Member(const std::string& nameIn, const UnknownElement& elementIn)
    : name(nameIn), element(elementIn) {}

bool Object::Member::operator==(const Member& other) const {
    return name == other.name && element == other.element;
}

namespace {

uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// SipHash-1-3 (as hash tables with outside keys commonly use) under a key drawn once per process.
class NameHasher {
  public:
    NameHasher() {
        std::random_device random;
        for (uint64_t& half : m_key) {
            half = (static_cast<uint64_t>(random()) << 32) ^ random();
        }
    }

    uint64_t operator()(std::string_view text) const {
        uint64_t v0 = m_key[0] ^ 0x736f6d6570736575ULL;
        uint64_t v1 = m_key[1] ^ 0x646f72616e646f6dULL;
        uint64_t v2 = m_key[0] ^ 0x6c7967656e657261ULL;
        uint64_t v3 = m_key[1] ^ 0x7465646279746573ULL;
        auto round = [&] {
            v0 += v1;
            v1 = rotl(v1, 13);
            v1 ^= v0;
            v0 = rotl(v0, 32);
            v2 += v3;
            v3 = rotl(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = rotl(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = rotl(v1, 17);
            v1 ^= v2;
            v2 = rotl(v2, 32);
        };
        const size_t length = text.size();
        const char* data = text.data();
        const size_t whole = length & ~static_cast<size_t>(7);
        for (size_t i = 0; i < whole; i += 8) {
            uint64_t m = 0;
            std::memcpy(&m, data + i, 8);  // little-endian hosts only, as the build is
            v3 ^= m;
            round();
            v0 ^= m;
        }
        uint64_t last = static_cast<uint64_t>(length) << 56;
        for (size_t i = whole; i < length; ++i) {
            last |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
        }
        v3 ^= last;
        round();
        v0 ^= last;
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

  private:
    std::array<uint64_t, 2> m_key{};
};

const NameHasher& nameHasher() {
    static const NameHasher s_hasher;
    return s_hasher;
}

}  // namespace

// One array of slots, so that a look-up touches its slot and the member's node and nothing
// else. A slot is one word: the member's list node, whose address fits in 48 bits, and above it
// 16 bits of the name's hash, so that a probe rarely reads a node that is not the one sought.
// Linear probing, at most half full; an erased slot is filled from behind, so there are no
// tombstones.
class Object::Index {
  public:
    explicit Index(size_t expected) {
        size_t capacity = kMinCapacity;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        m_slots.resize(capacity);
    }

    // True, with the member of that name in `found`, when there is one.
    bool Find(std::string_view name, iterator& found) const {
        const size_t hash = HashOf(name);
        const uint64_t tag = TagOf(hash);
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const uint64_t slot = m_slots[i];
            if (slot == 0) {
                return false;
            }
            if ((slot & kTagBits) == tag) {
                const iterator member = MemberOf(slot);
                if (member->name == name) {
                    found = member;
                    return true;
                }
            }
        }
    }

    // False, with the index unchanged, when a member of that name is indexed already.
    bool Add(iterator member) { return AddHashed(member, HashOf(member->name)); }

    // Adds the members from `first` on; the first one whose name is indexed already, or `last`.
    // Hashes a few ahead and fetches their slots early, so that the misses of a large index
    // overlap instead of each waiting on the one before.
    iterator AddAll(iterator first, iterator last) {
        constexpr size_t kAhead = 8;
        std::array<iterator, kAhead> members;
        std::array<size_t, kAhead> hashes{};
        while (first != last) {
            size_t batch = 0;
            for (; batch < kAhead && first != last; ++batch, ++first) {
                members[batch] = first;
                hashes[batch] = HashOf(first->name);
            }
            while ((m_count + batch) * 2 > m_slots.size()) {
                Grow();
            }
            for (size_t i = 0; i < batch; ++i) {
                __builtin_prefetch(&m_slots[hashes[i] & Mask()]);
            }
            for (size_t i = 0; i < batch; ++i) {
                if (!AddHashed(members[i], hashes[i])) {
                    return members[i];
                }
            }
        }
        return last;
    }

    void Remove(iterator member) {
        const uint64_t word = SlotOf(member, 0);
        size_t hole = HashOf(member->name) & Mask();
        for (;; hole = (hole + 1) & Mask()) {
            if (m_slots[hole] == 0) {
                return;
            }
            if ((m_slots[hole] & ~kTagBits) == word) {
                break;
            }
        }
        // Moves back every later entry of the run whose home lies at or before the hole, so
        // that each stays reachable from its home without a gap.
        for (size_t next = (hole + 1) & Mask(); m_slots[next] != 0; next = (next + 1) & Mask()) {
            const size_t home = HomeOf(m_slots[next]);
            const bool homeAfterHole =
                hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (!homeAfterHole) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole] = 0;
        --m_count;
    }

  private:
    static constexpr size_t kMinCapacity = 32;
    static constexpr int kTagShift = 48;
    static constexpr uint64_t kTagBits = ~uint64_t{0} << kTagShift;

    static_assert(sizeof(iterator) == sizeof(uint64_t) &&
                      std::is_trivially_copyable<iterator>::value,
                  "a list iterator is one pointer");

    static size_t HashOf(std::string_view name) {
        return static_cast<size_t>(nameHasher()(name));
    }
    static uint64_t TagOf(size_t hash) { return static_cast<uint64_t>(hash) & kTagBits; }

    static uint64_t SlotOf(iterator member, uint64_t tag) {
        uint64_t address = 0;
        std::memcpy(&address, &member, sizeof(address));
        if ((address & kTagBits) != 0) {
            throw Exception("Object member outside the indexable address range");
        }
        return address | tag;
    }
    static iterator MemberOf(uint64_t slot) {
        const uint64_t address = slot & ~kTagBits;
        iterator member;
        std::memcpy(&member, &address, sizeof(address));
        return member;
    }
    // A slot holds no whole hash: its home is found again from the member's name.
    size_t HomeOf(uint64_t slot) const { return HashOf(MemberOf(slot)->name) & Mask(); }

    size_t Mask() const { return m_slots.size() - 1; }

    // Add() with the name's hash already known.
    bool AddHashed(iterator member, size_t hash) {
        if ((m_count + 1) * 2 > m_slots.size()) {
            Grow();
        }
        const uint64_t tag = TagOf(hash);
        size_t i = hash & Mask();
        for (; m_slots[i] != 0; i = (i + 1) & Mask()) {
            if ((m_slots[i] & kTagBits) == tag && MemberOf(m_slots[i])->name == member->name) {
                return false;
            }
        }
        m_slots[i] = SlotOf(member, tag);
        ++m_count;
        return true;
    }

    void Grow() {
        std::vector<uint64_t> slots(m_slots.size() * 2);
        const size_t mask = slots.size() - 1;
        for (const uint64_t slot : m_slots) {
            if (slot != 0) {
                size_t i = HashOf(MemberOf(slot)->name) & mask;
                while (slots[i] != 0) {
                    i = (i + 1) & mask;
                }
                slots[i] = slot;
            }
        }
        m_slots.swap(slots);
    }

    std::vector<uint64_t> m_slots;  // 0: empty
    size_t m_count = 0;
};

Object::Object() : m_next(m_Members.begin()) {}

// The copy makes its own index when it needs one.
Object::Object(const Object& other) : m_Members(other.m_Members), m_next(m_Members.begin()) {}

// List nodes move with their iterators, so a moved index stays true; the next-member hint is
// set again, as it may be the other list's end.
Object::Object(Object&& other) noexcept
    : m_Members(std::move(other.m_Members)),
      m_pIndex(other.m_pIndex.exchange(nullptr)),
      m_next(m_Members.begin()) {
    other.m_Members.clear();
    other.m_next.store(other.m_Members.begin(), std::memory_order_relaxed);
}

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        // Copy first: `other` may live inside this object.
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept {
    if (this != &other) {
        // `other` may live inside this object: take its content before ours goes.
        Members members = std::move(other.m_Members);
        Index* index = other.m_pIndex.exchange(nullptr);
        other.m_Members.clear();
        other.m_next.store(other.m_Members.begin(), std::memory_order_relaxed);
        DropIndex();
        m_Members = std::move(members);
        m_pIndex.store(index, std::memory_order_relaxed);
        m_next.store(m_Members.begin(), std::memory_order_relaxed);
    }
    return *this;
}

Object::~Object() {
    DropIndex();
}

void Object::DropIndex() {
    delete m_pIndex.exchange(nullptr, std::memory_order_acq_rel);
}

Object::Index* Object::IndexOf() const {
    Index* index = m_pIndex.load(std::memory_order_acquire);
    if (index != nullptr) {
        return index;
    }
    auto made = std::make_unique<Index>(m_Members.size());
    Members& members = const_cast<Members&>(m_Members);
    made->AddAll(members.begin(), members.end());
    // Another reader may have made one meanwhile: then that one is used and ours dropped.
    if (m_pIndex.compare_exchange_strong(index, made.get(), std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        return made.release();
    }
    return index;
}

Object::iterator Object::AppendUnchecked(const std::string& name) {
    if (m_pIndex.load(std::memory_order_relaxed) != nullptr) {
        DropIndex();
    }
    m_Members.emplace_back(name);
    return std::prev(m_Members.end());
}

uint64_t Object::HashOfName(std::string_view name) {
    return nameHasher()(name);
}

size_t Object::FindRepeated(const Listed* listed, size_t count) {
    DropIndex();
    m_next.store(m_Members.begin(), std::memory_order_relaxed);
    if (count < kIndexFromSize) {
        for (size_t later = 1; later < count; ++later) {
            const std::string& name = listed[later].member->name;
            for (size_t earlier = 0; earlier < later; ++earlier) {
                if (listed[earlier].member->name == name) {
                    return later;
                }
            }
        }
        return count;
    }
    // A bit per value of a hash's top bits, set as the names go by: a name whose bit is set
    // already may be a repeat, and only the names of such bits are compared, sorted by hash. Two
    // passes over the names, with bit maps small enough to stay in the cache, where an index
    // would take a miss per member.
    int bits = 12;
    while ((size_t{1} << bits) < count * 16) {
        ++bits;
    }
    const int shift = 64 - bits;
    std::vector<uint64_t> seen((size_t{1} << bits) / 64, 0);
    std::vector<uint64_t> twice(seen.size(), 0);
    for (size_t place = 0; place < count; ++place) {
        const uint64_t bit = listed[place].hash >> shift;
        const uint64_t mask = uint64_t{1} << (bit & 63);
        uint64_t& word = seen[bit >> 6];
        if ((word & mask) != 0) {
            twice[bit >> 6] |= mask;
        }
        word |= mask;
    }
    struct Suspect {
        uint64_t hash;
        size_t place;
    };
    std::vector<Suspect> suspects;
    for (size_t place = 0; place < count; ++place) {
        const uint64_t bit = listed[place].hash >> shift;
        if ((twice[bit >> 6] & (uint64_t{1} << (bit & 63))) != 0) {
            suspects.push_back({listed[place].hash, place});
        }
    }
    std::sort(suspects.begin(), suspects.end(), [](const Suspect& a, const Suspect& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.place < b.place;
    });
    // In each run of one hash, in member order: the first whose name an earlier one holds.
    size_t first = count;
    for (size_t begin = 0; begin < suspects.size();) {
        size_t end = begin + 1;
        while (end < suspects.size() && suspects[end].hash == suspects[begin].hash) {
            ++end;
        }
        for (size_t j = begin + 1; j < end && suspects[j].place < first; ++j) {
            const std::string& name = listed[suspects[j].place].member->name;
            for (size_t k = begin; k < j; ++k) {
                if (listed[suspects[k].place].member->name == name) {
                    first = suspects[j].place;
                    break;
                }
            }
        }
        begin = end;
    }
    return first;
}

Object::iterator Object::FindListed(const std::string& name) const {
    Members& members = const_cast<Members&>(m_Members);
    const iterator next = m_next.load(std::memory_order_relaxed);
    if (next != members.end() && next->name == name) {
        m_next.store(std::next(next), std::memory_order_relaxed);
        return next;
    }
    iterator found = members.end();
    if (m_Members.size() >= kIndexFromSize || m_pIndex.load(std::memory_order_acquire)) {
        if (!IndexOf()->Find(name, found)) {
            return members.end();
        }
    } else {
        found = std::find_if(members.begin(), members.end(),
                             [&name](const Member& member) { return member.name == name; });
        if (found == members.end()) {
            return found;
        }
    }
    m_next.store(std::next(found), std::memory_order_relaxed);
    return found;
}

Object::iterator Object::Find(const std::string& name) {
    return FindListed(name);
}

Object::const_iterator Object::Find(const std::string& name) const {
    return FindListed(name);
}

Object::iterator Object::Insert(const Member& member) {
    return Insert(member, End());
}

Object::iterator Object::Insert(const Member& member, iterator itWhere) {
    Index* index = m_pIndex.load(std::memory_order_relaxed);
    if (index == nullptr && m_Members.size() >= kIndexFromSize) {
        index = IndexOf();
    }
    if (index == nullptr) {
        if (std::any_of(m_Members.begin(), m_Members.end(),
                        [&member](const Member& listed) { return listed.name == member.name; })) {
            throw Exception("Object member already exists: " + member.name);
        }
        return m_Members.insert(itWhere, member);
    }
    // Placed first, so that one look-up both checks and indexes the name.
    const iterator inserted = m_Members.insert(itWhere, member);
    bool added = false;
    try {
        added = index->Add(inserted);
    } catch (...) {
        m_Members.erase(inserted);
        throw;
    }
    if (!added) {
        m_Members.erase(inserted);
        throw Exception("Object member already exists: " + member.name);
    }
    return inserted;
}

Object::iterator Object::Erase(iterator itWhere) {
    if (Index* index = m_pIndex.load(std::memory_order_relaxed)) {
        index->Remove(itWhere);
    }
    if (m_next.load(std::memory_order_relaxed) == itWhere) {
        m_next.store(std::next(itWhere), std::memory_order_relaxed);
    }
    return m_Members.erase(itWhere);
}

void Object::Clear() {
    DropIndex();
    m_Members.clear();
    m_next.store(m_Members.begin(), std::memory_order_relaxed);
}

UnknownElement& Object::operator[](const std::string& name) {
    iterator it = Find(name);
    if (it == End()) {
        it = Insert(Member(name));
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

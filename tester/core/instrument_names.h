// The names a test program gives its instruments (relays, channels,
// supplies, pin groups, level sets, pins), each interned once into a small
// id.  Ids are dense and never reused, so the instrument state keeps each
// kind of instrument in a vector by id, and a responder can look its names
// up once and keep their ids for as long as the table lives.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tester/core/text_ids.h"

namespace vt {

struct NameId {
    int value = -1;  // -1: a name the table has never seen
    bool known() const { return value >= 0; }
    bool operator==(const NameId&) const = default;
};

class InstrumentNames {
public:
    NameId intern(std::string_view name);
    // The program's own string (nullptr is the empty name).  The program
    // passes the same literals call after call, so the id is remembered by
    // pointer.  A pointer may be reused for other text, so the text is
    // compared again, unless it lies in a read-only image (a literal).
    NameId intern(const char* name)
    {
        const int id = remembered(name);
        return id >= 0 ? NameId{id} : internUnremembered(name);
    }
    NameId find(std::string_view name) const;
    // find() of the program's own string, remembered by pointer as intern() does.
    NameId find(const char* name) const
    {
        const int id = remembered(name);
        return id >= 0 ? NameId{id} : findUnremembered(name);
    }
    const std::string& name(NameId id) const { return names_.text(id.value); }
    int size() const { return names_.size(); }

    // Tells tables apart, so that ids looked up in one are never used in another.
    std::uint64_t serial() const { return names_.serial(); }

private:
    struct Recent {
        const char* text = nullptr;
        int id = -1;
        bool fixed = false;  // the text cannot change (fixed_text.h)
    };
    // A program's literals lie a few bytes apart: the pointer is mixed
    // (Fibonacci hashing) so that neighbours rarely share a slot.
    static constexpr int kRecentBits = 10;

    TextIds names_;  // a copy is another table, with the pointers it remembered
    // The id remembered for this very pointer while its text is still
    // that name (-1: none).
    int remembered(const char* name) const
    {
        if (!name)
            return -1;
        const Recent& slot = *recentSlot(name);
        if (slot.text != name)
            return -1;
        return slot.fixed || std::strcmp(name, names_.text(slot.id).c_str()) == 0 ? slot.id : -1;
    }
    NameId internUnremembered(const char* name);
    NameId findUnremembered(const char* name) const;
    void remember(const char* name, NameId id) const;
    Recent* recentSlot(const char* name) const
    {
        const std::uint64_t mixed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name)) *
                                    0x9E3779B97F4A7C15ull;
        return &recent_[mixed >> (64 - kRecentBits)];
    }

    mutable std::array<Recent, size_t{1} << kRecentBits> recent_{};
};

// One kind of instrument by name id; a name not set yet has no instrument.
template <typename T>
class ByName {
public:
    T* find(NameId id)
    {
        return id.known() && static_cast<size_t>(id.value) < slots_.size() && slots_[id.value] ? &*slots_[id.value]
                                                                                               : nullptr;
    }
    const T* find(NameId id) const { return const_cast<ByName*>(this)->find(id); }
    // The instrument, made (value-initialised) if it has not been set yet.
    T& operator[](NameId id)
    {
        if (static_cast<size_t>(id.value) >= slots_.size())
            slots_.resize(static_cast<size_t>(id.value) + 1);
        auto& slot = slots_[id.value];
        if (!slot)
            slot.emplace();
        return *slot;
    }
    template <typename F>
    void forEach(F&& f)
    {
        for (auto& slot : slots_)
            if (slot)
                f(*slot);
    }
    void clear() { slots_.clear(); }

private:
    std::vector<std::optional<T>> slots_;
};

}  // namespace vt

#include "instrument_names.h"

#include <cstring>

#include "fixed_text.h"

namespace vt {
namespace {

std::uint64_t NextSerial()
{
    static std::uint64_t last = 0;
    return ++last;
}

}  // namespace

InstrumentNames::InstrumentNames() : serial_(NextSerial()) {}

// A copy holds the same ids but grows on its own from here on: it is a
// different table.
InstrumentNames::InstrumentNames(const InstrumentNames& other)
    : ids_(other.ids_), names_(other.names_), recent_(other.recent_), serial_(NextSerial())
{
}

InstrumentNames& InstrumentNames::operator=(const InstrumentNames& other)
{
    if (this != &other) {
        ids_ = other.ids_;
        names_ = other.names_;
        recent_ = other.recent_;
        serial_ = NextSerial();
    }
    return *this;
}

NameId InstrumentNames::intern(std::string_view name)
{
    if (auto it = ids_.find(name); it != ids_.end())
        return {it->second};
    const int id = static_cast<int>(names_.size());
    names_.emplace_back(name);
    ids_.emplace(names_.back(), id);
    return {id};
}

NameId InstrumentNames::internUnremembered(const char* name)
{
    if (!name)
        return intern(std::string_view());
    const NameId id = intern(std::string_view(name));
    remember(name, id);
    return id;
}

NameId InstrumentNames::findUnremembered(const char* name) const
{
    if (!name)
        return find(std::string_view());
    const NameId id = find(std::string_view(name));
    if (id.known())
        remember(name, id);
    return id;
}

void InstrumentNames::remember(const char* name, NameId id) const
{
    *recentSlot(name) = {name, id.value, InReadOnlyImage(name, names_[static_cast<size_t>(id.value)].size() + 1)};
}

NameId InstrumentNames::find(std::string_view name) const
{
    auto it = ids_.find(name);
    return it == ids_.end() ? NameId{} : NameId{it->second};
}

}  // namespace vt

/*
 * Gives instrument names their ids through the text table, and fills the pointer memory that the
 * inline intern() and find() look in first.
 */
#include "instrument_names.h"

#include <cstring>

#include "fixed_text.h"

namespace vt {

NameId InstrumentNames::intern(std::string_view name) { return {names_.intern(name)}; }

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
    // An unknown name is not remembered, because a later intern() may still give it an id.
    if (id.known())
        remember(name, id);
    return id;
}

void InstrumentNames::remember(const char* name, NameId id) const
{
    *recentSlot(name) = {name, id.value, InReadOnlyImage(name, names_.text(id.value).size() + 1)};
}

NameId InstrumentNames::find(std::string_view name) const
{
    return {names_.find(name)};
}

}  // namespace vt

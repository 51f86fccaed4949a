#pragma once
// Inside the library only: a parameter list's values as they travel in frames.
#include <optional>
#include <vector>

#include "platform/sl/ParamList.h"
#include "platform/sl/SLWire.h"

namespace SL {

// The values of the list behind the handle, in name order; nothing for a
// handle that names no list.
std::optional<std::vector<wire::Param>> ParamsOf(HSLPARAMLIST list);
// A new list holding the values (a later value replaces an earlier one of the same name).
ParamListHolder ListFromParams(const std::vector<wire::Param>& params);

}  // namespace SL

#pragma once
// Hooks the engine's call object into the lines. Kept apart: it is the one
// place that knows which part of the engine makes the calls.
namespace console {

void InstallCallObject();
void RemoveCallObject();

}  // namespace console

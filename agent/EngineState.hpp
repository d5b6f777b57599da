#pragma once

#include <string>

#include "EngineIdentity.hpp"

// The engine identity's state file in the agent's state directory, and this machine's tag.
struct EngineState {
    // Reads the state at `path` (removing what an interrupted save left beside it) and this
    // machine's tag: the identity this start is to use. Logs why when a new engine ID was made.
    static EngineState load(const std::string& path);
    // Stores the identity crash-safe; false (logged) when it could not be saved.
    bool save() const;

    std::string path;
    std::string unit;
    engineidentity::Identity identity;
};

/*
 * Prints compositor monitors and workspaces through GoogleTest's PrintTo hook, which is found by
 * argument-dependent lookup and so has to live in the records' namespace. Optional monitor fields
 * appear only when set: Monitor{"A", active 3, scale 1.5} had neither width nor height.
 */
#pragma once

#include <ostream>

#include "compositor/records.hpp"

// Readable failure messages for the compositor's records.
namespace tarsel::compositor {

inline void PrintTo(const Monitor& monitor, std::ostream* out) {
    *out << "Monitor{\"" << monitor.name << "\", active ";
    if (monitor.activeWorkspace.id)
        *out << *monitor.activeWorkspace.id;
    else
        *out << "without a number";
    if (monitor.scale) *out << ", scale " << *monitor.scale;
    if (monitor.width) *out << ", width " << *monitor.width;
    if (monitor.height) *out << ", height " << *monitor.height;
    *out << "}";
}

inline void PrintTo(const Workspace& workspace, std::ostream* out) {
    *out << "Workspace{" << workspace.id << ", \"" << workspace.name << "\", \"" << workspace.monitor << "\"}";
}

}  // namespace tarsel::compositor

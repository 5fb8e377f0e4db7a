// Classes the runtime could not create: a host says them after a run, so
// that a registry changed under it, or a library that went, never passes for
// a run whose every object was made.
#pragma once

#include <string>
#include <vector>

namespace oxrt {

struct ClassFailure {
  std::string name;      // the ProgID and class identifier, or the identifier alone
  std::string registry;  // the registry file read
  std::string reason;
};

// Every class that could not be created since the process began, each once
// (its first reason), in the order they failed.
std::vector<ClassFailure> ClassFailures();

}  // namespace oxrt

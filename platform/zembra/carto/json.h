// A small JSON reader for the style files (one object a line).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vcarto {

struct Json {
  struct Field;  // a named Json; a std::pair of an incomplete Json does not build with clang
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;           // UTF-8
  std::vector<Json> items;    // array
  std::vector<Field> fields;  // object, in order

  const Json* Get(const std::string& key) const;
};

struct Json::Field {
  std::string first;
  Json second;
};

inline const Json* Json::Get(const std::string& key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Parses one JSON text; on failure gives false and the reason (with the column).
bool ParseJson(const std::string& text, Json* out, std::string* error);

}  // namespace vcarto

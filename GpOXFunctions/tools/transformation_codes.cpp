// Writes the table of factory codes of the geographic transformations the
// platform's spatial-reference factory can build, from the projection
// database: every coordinate operation between two geographic 2D systems
// whose integer code lies in the factory's range, EPSG's first, then those of
// the other authorities in the database's order. A code resolves as the
// factory resolves it (EPSG first), so a code two authorities share is EPSG's.
//
//   transformation_codes OUT.cpp
#include <proj.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr long c_first = 1055, c_last = 108473;

struct Ctx {
  PJ_CONTEXT* ctx = proj_context_create();
  ~Ctx() { proj_context_destroy(ctx); }
};

bool IsGeographic2D(PJ_CONTEXT* ctx, PJ* crs) {
  return crs != nullptr && proj_get_type(crs) == PJ_TYPE_GEOGRAPHIC_2D_CRS && ctx != nullptr;
}

// The authority whose operation a code names when looked up EPSG first.
PJ* Resolve(PJ_CONTEXT* ctx, const std::vector<std::string>& authorities, const std::string& code,
            std::string* authority) {
  for (const std::string& a : authorities) {
    if (PJ* op =
            proj_create_from_database(ctx, a.c_str(), code.c_str(), PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr)) {
      *authority = a;
      return op;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: transformation_codes OUT.cpp\n");
    return 2;
  }
  Ctx c;
  proj_log_level(c.ctx, PJ_LOG_NONE);
  std::vector<std::string> authorities{"EPSG"};
  if (PROJ_STRING_LIST list = proj_get_authorities_from_database(c.ctx)) {
    for (PROJ_STRING_LIST a = list; *a; ++a)
      if (std::string(*a) != "EPSG") authorities.push_back(*a);
    proj_string_list_destroy(list);
  }

  std::vector<long> codes;
  std::set<long> seen;
  for (const std::string& authority : authorities) {
    for (PJ_TYPE type : {PJ_TYPE_TRANSFORMATION, PJ_TYPE_CONCATENATED_OPERATION}) {
      PROJ_STRING_LIST list = proj_get_codes_from_database(c.ctx, authority.c_str(), type, 0);
      if (!list) continue;
      for (PROJ_STRING_LIST p = list; *p; ++p) {
        char* end = nullptr;
        const long code = std::strtol(*p, &end, 10);
        if (*end != '\0' || code < c_first || code > c_last || seen.count(code)) continue;
        std::string owner;
        PJ* op = Resolve(c.ctx, authorities, *p, &owner);
        if (!op) continue;
        PJ* source = proj_get_source_crs(c.ctx, op);
        PJ* target = proj_get_target_crs(c.ctx, op);
        const bool wanted = owner == authority && IsGeographic2D(c.ctx, source) && IsGeographic2D(c.ctx, target);
        proj_destroy(source);
        proj_destroy(target);
        proj_destroy(op);
        if (!wanted) continue;
        seen.insert(code);
        codes.push_back(code);
      }
      proj_string_list_destroy(list);
    }
  }

  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Generated from the projection database by transformation_codes; do not edit.\n");
  std::fprintf(out, "#include \"TransformationUtil.h\"\n\nnamespace TransformationUtil {\n\n");
  std::fprintf(out, "const LONG c_factoryCodes[] = {");
  for (size_t i = 0; i < codes.size(); ++i)
    std::fprintf(out, "%s%ld", i == 0 ? "\n    " : i % 12 ? ", " : ",\n    ", codes[i]);
  std::fprintf(out, "\n};\nconst size_t c_factoryCodeCount = %zu;\n\n}  // namespace TransformationUtil\n",
               codes.size());
  return std::fclose(out) == 0 ? 0 : 1;
}

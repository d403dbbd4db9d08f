# Build step: wraps the catalog text in a C++ source that defines vantor::models::catalog_text().
#   cmake -DINPUT=catalog.txt -DOUTPUT=catalog_text.cpp -P embed_catalog.cmake
# The text goes in as one raw string literal, so the generated source holds the catalog itself
# and a compiler cache sees every change of it.
file(READ "${INPUT}" text)
set(delimiter "vantor_catalog")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}"
  "// Generated from src/models/catalog.txt at build time; do not edit.\n"
  "#include \"models/catalog.hpp\"\n\n"
  "namespace vantor::models {\n"
  "namespace {\n"
  "constexpr char kCatalogText[] = R\"${delimiter}(${text})${delimiter}\";\n"
  "}  // namespace\n\n"
  "std::string_view catalog_text() noexcept { return {kCatalogText, sizeof kCatalogText - 1}; }\n\n"
  "}  // namespace vantor::models\n")

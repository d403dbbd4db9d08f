#include <gtest/gtest.h>

#include "tools/tool_builder.hpp"

using vantor::JsonValue;
using vantor::ToolBuilder;
using vantor::ToolDefinition;

TEST(CoreToolBuilder, BuildsSortedObjectSchema) {
  const ToolDefinition tool = ToolBuilder("get_weather")
                                  .description("Get current weather")
                                  .string_param("city", "City name", true)
                                  .enum_param("unit", "Temperature unit", {"celsius", "fahrenheit"}, true)
                                  .build();
  EXPECT_EQ(tool.name, "get_weather");
  EXPECT_EQ(tool.description, "Get current weather");
  EXPECT_EQ(tool.input_schema.dump(),
            R"({"properties":{"city":{"description":"City name","type":"string"},)"
            R"("unit":{"description":"Temperature unit","enum":["celsius","fahrenheit"],"type":"string"}},)"
            R"("required":["city","unit"],"type":"object"})");
}

TEST(CoreToolBuilder, ParameterSchemas) {
  struct Case {
    const char* label;
    ToolBuilder builder;
    const char* properties;
    const char* required;
  };
  Case cases[] = {
      {"none", ToolBuilder("t"), "{}", "[]"},
      {"number", ToolBuilder("t").number_param("x", "X", true), R"({"x":{"description":"X","type":"number"}})",
       R"(["x"])"},
      {"integer", ToolBuilder("t").integer_param("n", "", false), R"({"n":{"description":"","type":"integer"}})",
       "[]"},
      {"boolean", ToolBuilder("t").boolean_param("b", "B", true), R"({"b":{"description":"B","type":"boolean"}})",
       R"(["b"])"},
      {"array item type unchecked", ToolBuilder("t").array_param("a", "A", "object", true),
       R"({"a":{"description":"A","items":{"type":"object"},"type":"array"}})", R"(["a"])"},
      {"empty enum", ToolBuilder("t").enum_param("e", "E", {}, false),
       R"({"e":{"description":"E","enum":[],"type":"string"}})", "[]"},
      {"custom non-object", ToolBuilder("t").custom_param("any", "any", true), R"({"any":"any"})", R"(["any"])"},
      {"sorted properties, call-ordered required",
       ToolBuilder("t").string_param("zeta", "Z", true).string_param("alpha", "A", true),
       R"({"alpha":{"description":"A","type":"string"},"zeta":{"description":"Z","type":"string"}})",
       R"(["zeta","alpha"])"},
      {"keys sort by bytes: upper case before lower, non-ASCII last",
       ToolBuilder("t").boolean_param("\xc3\xa9", "", false).boolean_param("b", "", false).boolean_param("Z", "", false),
       R"({"Z":{"description":"","type":"boolean"},"b":{"description":"","type":"boolean"},)"
       "\"\xc3\xa9\":{\"description\":\"\",\"type\":\"boolean\"}}",
       "[]"},
      {"same name twice keeps the second schema and both required entries",
       ToolBuilder("t").string_param("q", "first", true).integer_param("q", "second", true),
       R"({"q":{"description":"second","type":"integer"}})", R"(["q","q"])"},
      {"required then optional stays required",
       ToolBuilder("t").string_param("q", "Q", true).string_param("q", "Q", false),
       R"({"q":{"description":"Q","type":"string"}})", R"(["q"])"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolDefinition tool = std::move(c.builder).build();
    EXPECT_EQ(tool.input_schema["properties"].dump(), c.properties);
    EXPECT_EQ(tool.input_schema["required"].dump(), c.required);
    EXPECT_EQ(tool.input_schema["type"], "object");
    EXPECT_EQ(tool.input_schema.size(), 3u);
  }
}

TEST(CoreToolBuilder, BuildingFromAnLvalueLeavesTheBuilderUsable) {
  ToolBuilder builder("t");
  builder.string_param("a", "A", true);
  const ToolDefinition first = builder.build();
  builder.string_param("b", "B", false);
  const ToolDefinition second = builder.build();
  EXPECT_EQ(first.input_schema["properties"].size(), 1u);
  EXPECT_EQ(second.input_schema["properties"].size(), 2u);
  EXPECT_EQ(second.description, "");
  EXPECT_EQ(builder.name(), "t");
}

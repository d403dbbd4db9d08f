// The catalog index and its queries over small fixture catalogs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/catalog.hpp"

namespace vantor::models {
namespace {

// Keeps the order and the repeats of the list, so comparing the result also checks ordering and
// that duplicate entries are not merged.
std::vector<std::string> ids(const EntryList& list) {
  std::vector<std::string> out;
  for (const ModelInfo* m : list) out.push_back(m->id);
  return out;
}

// Turns a null result into a string that no fixture uses as an id, so "nothing found" can be
// expected like any other answer.
std::string id_or_none(const ModelInfo* m) { return m ? m->id : "(none)"; }

// Providers taken as configured in a test: everything but the ones listed.
CredentialCheck all_but(std::set<Provider> missing) {
  // The set is captured by value because the parameter is gone once the function returns; a
  // reference would dangle when the catalog calls the check.
  return [missing](Provider p) { return !missing.contains(p); };
}

// A key can match an entry by full id, by alias or by the id after its first slash, and the kinds
// rank in that order. "openai/gpt-4o" is the id of entry 2 and both the alias and the shortened id
// of entry 3, and entry 2 wins. Within one kind the later entry wins, so "short" finds entry 5 and
// not 4.
TEST(CatalogIndex, Lookup) {
  const Catalog catalog(
      "# keys of every kind, clashing\n"
      "p/x|-|first|C|1,1|1,1|-|-|d|N\n"         // 0: id p/x, raw x
      "q/p/x|-|second|C|1,1|1,1|-|-|d|N\n"      // 1: id q/p/x, raw p/x
      "openai/gpt-4o|-|own|C|1,1|1,1|-|-|d|N\n"  // 2
      "openrouter/openai/gpt-4o|openai/gpt-4o|router|C|1,1|1,1|-|-|d|N\n"  // 3: alias and raw id clash with 2's id
      "a/one|short|third|C|1,1|1,1|-|-|d|N\n"   // 4
      "b/two|short|fourth|C|1,1|1,1|-|-|d|N\n"  // 5: same alias as 4
      "c/dup|-|fifth|C|1,1|1,1|-|-|d|N\n"       // 6
      "c/dup|-|sixth|C|1,1|1,1|-|-|d|N\n"       // 7: same id as 6
      "d/m|two|seventh|C|1,1|1,1|-|-|d|N\n"     // 8: alias "two" vs raw id of b/two
      "plain|-|eighth|C|1,1|1,1|-|-|d|N\n"      // 9: id without slash
      "e/blank||ninth|C|1,1|1,1|-|-|d|N\n");    // 10: empty alias
  // Taken by reference because the expected values are addresses inside the catalog's own list; a
  // copy would have other addresses.
  const auto& e = catalog.entries();
  // Guards the indexing up to e[10] below. It also shows that the line starting with "#" makes no
  // entry.
  ASSERT_EQ(e.size(), 11U);
  // Pointers and not ids are compared, since entries 6 and 7 share an id and only the address
  // tells which of them was found.
  struct Case {
    std::string key;
    const ModelInfo* expected;
  };
  const std::vector<Case> cases{
      {"p/x", &e[0]},                 // a full id wins over a later entry's id without prefix
      {"x", &e[0]},
      {"q/p/x", &e[1]},
      {"openai/gpt-4o", &e[2]},       // ... and over a later alias
      {"openrouter/openai/gpt-4o", &e[3]},
      {"short", &e[5]},               // the later of two aliases
      {"one", &e[4]},
      {"c/dup", &e[7]},               // the later of two equal ids
      {"dup", &e[7]},
      {"two", &e[8]},                 // an alias wins over an id without prefix
      {"plain", &e[9]},
      {"", &e[10]},                   // the empty alias is a key like any other
      {"P/X", nullptr},               // case-sensitive
      {" p/x", nullptr},              // untrimmed
      {"p/x ", nullptr},
      {"gpt-4o", &e[2]},              // only the first "/" separates the prefix
      {"openai", nullptr},
      {"nothing", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(catalog.find(c.key), c.expected) << id_or_none(catalog.find(c.key));
  }
}

// The S letter is what counts, and J for JSON mode is not enough. Keys resolve as in a lookup, so
// the short "s" works, wrong case does not, and an unknown model is simply false.
TEST(CatalogIndex, StructuredOutput) {
  const Catalog catalog(
      "openai/s|-|n|C|1,1|1,1|S|-|d|N\n"
      "openai/j|-|n|C|1,1|1,1|J|-|d|N\n");
  EXPECT_TRUE(catalog.supports_structured_output("openai/s"));
  EXPECT_TRUE(catalog.supports_structured_output("s"));
  EXPECT_FALSE(catalog.supports_structured_output("openai/j"));
  EXPECT_FALSE(catalog.supports_structured_output("OPENAI/S"));
  EXPECT_FALSE(catalog.supports_structured_output("unknown"));
}

// The price compared is input plus output, among Current entries of configured providers. The free
// Legacy and Deprecated rows would otherwise win nearly every case. With a minimum of 200000 only
// openai/b, which meets it exactly, and groq/nan remain, and b wins because a sum that is not a
// number ranks last. With 250000, groq/nan is the only one left and is still returned.
TEST(CatalogIndex, CheapestModel) {
  const Catalog catalog(
      "openai/a|-|n|C|1.0,2.0|128000,1|-|-|d|N\n"    // sum 3, first
      "openai/b|-|n|C|2.0,1.0|200000,1|V|-|d|N\n"    // sum 3, later; vision; exactly 200000
      "openai/legacy|-|n|L|0.0,0.0|999999,1|VT|-|d|N\n"
      "openai/deprecated|-|n|D|0.0,0.0|999999,1|VT|-|d|N\n"
      "anthropic/neg|-|n|C|-1.0,0.0|1000,1|-|-|d|N\n"  // beats both, when Anthropic is configured
      "groq/tools|-|n|C|5.0,5.0|100,1|T|-|d|N\n"
      "groq/nan|-|n|C|nan,0|300000,1|VT|-|d|N\n");
  // An empty min_context sets no bound. A false vision or tools flag means "not required", so
  // models that have the ability still qualify.
  struct Case {
    const char* what;
    std::optional<std::uint32_t> min_context;
    bool vision, tools;
    std::set<Provider> missing;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"negative sum first", {}, false, false, {}, "anthropic/neg"},
      {"unconfigured provider never returned", {}, false, false, {Provider::Anthropic}, "openai/a"},
      {"ties go to the earlier entry", {}, false, false, {Provider::Anthropic, Provider::Groq}, "openai/a"},
      {"min_context skips smaller", 200000, false, false, {}, "openai/b"},
      {"min_context zero bounds nothing", 0, false, false, {}, "anthropic/neg"},
      {"vision needed", {}, true, false, {}, "openai/b"},
      {"tools needed", {}, false, true, {}, "groq/tools"},
      {"a price that is not a number ranks last", 250000, true, true, {}, "groq/nan"},
      {"nothing qualifies", 2000000, false, false, {}, "(none)"},
      {"no provider configured", {}, false, false, {Provider::OpenAI, Provider::Anthropic, Provider::Groq}, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(id_or_none(catalog.cheapest_model(c.min_context, c.vision, c.tools, all_but(c.missing))), c.expected);
  }
}

// Each flag has three states: empty ignores the ability, true requires it and false requires its
// absence. {true, false, false} thus gives openai/v alone, because groq/vk can think. Status plays
// no part in the capability query, so the Legacy and Deprecated rows are listed there and dropped
// only by current_models().
TEST(CatalogIndex, ListQueries) {
  const Catalog catalog(
      "openai/v|-|n|C|1,1|1,1|V|-|d|Y\n"
      "openai/t|-|n|L|1,1|1,1|T|-|d|N\n"
      "groq/vk|-|n|D|1,1|1,1|VK|-|d|y\n"
      "groq/none|-|n|C|1,1|1,1|-|-|d|N\n"
      "groq/none|-|n|C|1,1|1,1|-|-|d|N\n");
  using Flags = std::optional<bool>;
  struct Case {
    Flags vision, tools, thinking;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {{}, {}, {}, {"openai/v", "openai/t", "groq/vk", "groq/none", "groq/none"}},
      {true, {}, {}, {"openai/v", "groq/vk"}},
      {false, {}, {}, {"openai/t", "groq/none", "groq/none"}},
      {{}, true, {}, {"openai/t"}},
      {true, {}, true, {"groq/vk"}},
      {true, false, false, {"openai/v"}},
      {{}, {}, false, {"openai/v", "openai/t", "groq/none", "groq/none"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(catalog.models_with_capability(c.vision, c.tools, c.thinking)), c.expected);
  }
  EXPECT_EQ(ids(catalog.current_models()), (std::vector<std::string>{"openai/v", "groq/none", "groq/none"}));
  // Deprecated groq/vk is included: only the classify field counts here, and it may be "Y" or "y".
  EXPECT_EQ(ids(catalog.classifier_models()), (std::vector<std::string>{"openai/v", "groq/vk"}));
  EXPECT_EQ(ids(catalog.models_by_provider(Provider::Groq)), (std::vector<std::string>{"groq/vk", "groq/none", "groq/none"}));
  // This list depends on the provider check alone, so it too keeps the Deprecated row.
  EXPECT_EQ(ids(catalog.available_models(all_but({Provider::OpenAI}))),
            (std::vector<std::string>{"groq/vk", "groq/none", "groq/none"}));
  // The lists refer to the entries themselves.
  EXPECT_EQ(catalog.current_models().front(), &catalog.entries().front());
}

// providers() names each provider once, however many rows it has, and counts those whose only row
// is Legacy or Deprecated, such as bfl and ai21.
TEST(CatalogIndex, ProvidersAndStats) {
  const Catalog catalog(
      "ollama/a|-|n|C|1,1|1,1|-|-|d|N\n"
      "bfl/b|-|n|L|1,1|1,1|-|-|d|N\n"
      "bedrock/c|-|n|C|1,1|1,1|-|-|d|N\n"
      "cerebras/d|-|n|C|1,1|1,1|-|-|d|N\n"
      "cerebras/d|-|n|C|1,1|1,1|-|-|d|N\n"
      "ai21/e|-|n|D|1,1|1,1|-|-|d|N\n");
  // By canonical name: "bfl" sorts between "bedrock" and "cerebras".
  EXPECT_EQ(catalog.providers(), (std::vector<Provider>{Provider::AI21, Provider::Bedrock, Provider::BlackForestLabs,
                                                        Provider::Cerebras, Provider::Ollama}));
  // With two providers left out, the ollama, bfl and bedrock rows remain, which makes 3 available.
  // The bfl row is counted although it is Legacy.
  const RegistryStats stats = catalog.stats(all_but({Provider::Cerebras, Provider::AI21}));
  EXPECT_EQ(stats.total_models, 6U);    // a repeated id counts twice
  EXPECT_EQ(stats.current_models, 4U);  // Legacy and Deprecated left out
  EXPECT_EQ(stats.providers, 5U);
  EXPECT_EQ(stats.available_models, 3U);
}

// The score is a weighted mean over the benchmarks that are present. 80 at weight 1.5 and 90 at
// weight 2 give 300 / 3.5, about 85.71. A missing score adds nothing to the sum or to the weights,
// so a lone 10 gives 10 and not a fraction of it. With no scores the result is 0 instead of a
// division by zero.
TEST(CatalogIndex, QualityScore) {
  struct Case {
    const char* benchmarks;
    float score;
  };
  const std::vector<Case> cases{
      {"80,90,,,,,,,,", (80.0F * 1.5F + 90.0F * 2.0F) / 3.5F},
      {"-", 0.0F},
      {",,,,,,,,100,200", 0.0F},  // speed figures take no part
      {"80,90,,,,,,,5,5", (80.0F * 1.5F + 90.0F * 2.0F) / 3.5F},
      {",,,,,,,10,,", 10.0F},
      {"87.2,91.0,53.3,48.9,25.4,,,,,", 59.429412841796875F},
      {"1,1,1,1,1,1,1,1,,", 1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.benchmarks);
    const Catalog catalog(std::string("p/m|-|n|C|1,3|1,1|-|") + c.benchmarks + "|d|N\n");
    // The floats are compared exactly, so even a change in the order of the additions or a switch
    // to double can fail this check.
    EXPECT_EQ(quality_score(catalog.entries().front().benchmarks), c.score);
  }
}

// The score is divided by the mean of the input and output prices: for "1.0,3.0" the mean is 2,
// giving about 42.86. A mean of zero or less gives 0, so a free model does not come out as
// infinitely good value, nor a negative price as a negative result.
TEST(CatalogIndex, QualityPerDollar) {
  struct Case {
    const char* pricing;
    const char* benchmarks;
    double expected;
  };
  // Calculated in float and widened only in the case below, because quality_score() yields a
  // float; working in double throughout would differ in the last digits.
  const float score = (80.0F * 1.5F + 90.0F * 2.0F) / 3.5F;
  const std::vector<Case> cases{
      {"1.0,3.0", "80,90", static_cast<double>(score) / 2.0},
      {"1.25,5.0", "87.2,91.0,53.3,48.9,25.4", 19.017412109375},
      {"0,0", "80,90", 0.0},     // free
      {"-3,1", "80,90", 0.0},    // negative mean
      {"1.0,3.0", "-", 0.0},     // no score
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pricing) + " " + c.benchmarks);
    const Catalog catalog(std::string("p/m|-|n|C|") + c.pricing + "|1,1|-|" + c.benchmarks + "|d|N\n");
    EXPECT_DOUBLE_EQ(quality_per_dollar(catalog.entries().front()), c.expected);
  }
}

TEST(CatalogIndex, CostAndModelName) {
  // The third price is for cached input. It is set far above the others so that it would show up
  // if it entered the estimate.
  const ModelPricing pricing{3.0, 15.0, 100.0};
  // 1000 tokens at 3 and 500 at 15 per million come to 0.0105. The literal is the neighbouring
  // double that the calculation really yields, so this check depends on the order of the
  // operations.
  EXPECT_EQ(pricing.estimate_cost(1000, 500), 0.010499999999999999);
  EXPECT_EQ(pricing.estimate_cost(0, 0), 0.0);
  EXPECT_EQ(pricing.estimate_cost(1'000'000, 0), 3.0);
  // Only the text up to the first slash is cut off. A name without a slash comes back whole, and
  // one that ends at its slash gives an empty string.
  EXPECT_EQ(model_name("openrouter/anthropic/claude-3-haiku"), "anthropic/claude-3-haiku");
  EXPECT_EQ(model_name("gpt-4"), "gpt-4");
  EXPECT_EQ(model_name("p/"), "");
}

}  // namespace
}  // namespace vantor::models

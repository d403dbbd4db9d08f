// Cuts a test body into network pieces in every way that matters to a framing decoder: whole,
// at each single position (so inside every UTF-8 character, line, "\r\n" and bracket), and one
// byte per piece. Each decoder's test runs its table of bodies through all of them and expects
// the same items every time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::testing {

struct Pieces {
  std::string how;  // for failure messages
  std::vector<std::string_view> pieces;
};

inline std::vector<Pieces> all_splits(std::string_view body) {
  std::vector<Pieces> splits;
  splits.push_back({"whole", {body}});
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    splits.push_back({"cut at " + std::to_string(cut), {body.substr(0, cut), body.substr(cut)}});
  }
  Pieces bytes{"one byte per piece", {}};
  for (std::size_t i = 0; i < body.size(); ++i) bytes.pieces.push_back(body.substr(i, 1));
  splits.push_back(std::move(bytes));
  Pieces with_empty{"with empty pieces", {std::string_view()}};
  for (std::size_t i = 0; i < body.size(); i += 3) {
    with_empty.pieces.push_back(body.substr(i, 3));
    with_empty.pieces.push_back(std::string_view());
  }
  splits.push_back(std::move(with_empty));
  return splits;
}

}  // namespace vantor::testing

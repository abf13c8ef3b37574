// A small greedy CMP1 encoder for benchmark data: the longest match among a
// few recent candidates with the same leading bytes, else a literal.
#pragma once

#include <cstdint>
#include <vector>

namespace pacbench {

std::vector<uint8_t> GreedyEncode(const std::vector<uint8_t>& data);

}  // namespace pacbench

// The memory budget: how much input a program may hold in memory before the rest goes to a
// spill file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace blowpipe {

// The environment variable that sets the budget for a run.
inline constexpr char kMemoryBudgetVariable[] = "BLOWPIPE_MEMORY";

// A byte count as BLOWPIPE_MEMORY takes it: decimal digits, optionally followed by one of K, M
// or G (upper or lower case: 1024, 1024^2 or 1024^3 bytes). Nothing when the text is empty,
// holds anything else, or names more than 2^64 - 1 bytes.
std::optional<std::uint64_t> ParseByteCount(std::string_view text) noexcept;

// The budget a run takes when BLOWPIPE_MEMORY is not set: half of the memory the system reports
// available, and no more than half of the room left under this process's address-space and
// data limits (RLIMIT_AS, RLIMIT_DATA) and under its control group's memory limit (either
// version), where there are such limits. Half leaves room for the page cache and for other
// processes, so that an input that fits well in memory is held whole, while one that would
// crowd the machine goes in part to the spill. Never less than kMinimumMachineBudget, so that
// a machine whose figures cannot be read still holds small inputs in memory.
std::uint64_t MachineMemoryBudget() noexcept;
inline constexpr std::uint64_t kMinimumMachineBudget = std::uint64_t{16} << 20;

// The budget of a run: the value of BLOWPIPE_MEMORY (`setting`, or null when it is not set), or
// the machine's budget without it. Nothing when the setting cannot be read; `problem` then says
// what is wrong with it, in words for the user.
std::optional<std::uint64_t> MemoryBudget(const char* setting, std::string_view& problem) noexcept;

}  // namespace blowpipe

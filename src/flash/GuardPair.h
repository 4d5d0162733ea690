// The guard pair carried by every erase and image-flash command.
//
// The cycler refuses an erase or a section command whose two guard numbers
// differ from the pair it expects, so a stray or garbled line can never wipe
// its flash. The program and the simulated cycler both take the pair from
// here; each number fits in 16 bits.
#pragma once

namespace nvx::flash {

constexpr int kGuard1 = 24651;
constexpr int kGuard2 = 11730;

static_assert(kGuard1 >= 0 && kGuard1 <= 0xFFFF && kGuard2 >= 0 && kGuard2 <= 0xFFFF,
              "each guard number must fit in 16 bits");

}  // namespace nvx::flash

// The block transform: each block of up to 16384 bytes is masked with one
// column, shuffled by two passes of paired exchanges masked with two more,
// and masked again with the sum of those two and a password constant.
//
// The three columns come from the running generator, block after block, so
// a file's blocks must be transformed in file order. A job may draw the
// columns of all blocks first, in order, and transform the blocks afterwards
// in any order or in parallel: the transform itself reads only the state.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"

#include <cstdint>
#include <span>

namespace coffrix {

// The mask columns of one block, each 1 to 10 and pairwise different.
struct BlockColumns {
    int c = 1;
    int b = 2;
    int a = 3;
};

// Sets the generator for the blocks of one file: a reset, then a seeding
// with Seed2 - PasswordSum (in double). Nothing else may draw from it until
// the file's last block is done.
void SeedPayload(const PasswordKeys& keys, const JobSeeds& seeds, Random& random);

// Draws c, b, a in that order, drawing all three again until they differ.
BlockColumns DrawBlockColumns(Random& random);

// Transform one block in place with columns already drawn. Both only read
// the keys and the masks, so blocks may be transformed concurrently.
void EncryptBlockWith(const PasswordKeys& keys, const MaskTables& masks, BlockColumns columns,
                      std::span<std::uint8_t> block);
void DecryptBlockWith(const PasswordKeys& keys, const MaskTables& masks, BlockColumns columns,
                      std::span<std::uint8_t> block);

// Draw the block's columns and transform it: the file-order form.
void EncryptBlock(const PasswordKeys& keys, const MaskTables& masks, Random& random,
                  std::span<std::uint8_t> block);
void DecryptBlock(const PasswordKeys& keys, const MaskTables& masks, Random& random,
                  std::span<std::uint8_t> block);

}  // namespace coffrix

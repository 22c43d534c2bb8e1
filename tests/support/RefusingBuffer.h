// RefusingBuffer: a Buffer that never gets a block, as when memory runs out.
#pragma once

#include "core/io/Buffer.h"

namespace nxTest {

/// Every AllocateBlock answers null, so every append that needs a block stores nothing.
class RefusingBuffer : public nxCore::Buffer {
public:
    ~RefusingBuffer() override;
    void* AllocateBlock() override;
};

} // namespace nxTest

// RefusingBuffer: a Buffer that never gets a block, as when memory runs out.
#include "tests/support/RefusingBuffer.h"

namespace nxTest {

RefusingBuffer::~RefusingBuffer() {
    Clear();
}

void* RefusingBuffer::AllocateBlock() {
    return nullptr;
}

} // namespace nxTest

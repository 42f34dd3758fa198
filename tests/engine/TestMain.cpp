#include "Denormals.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// Every allocation in the test binary passes through here, so a test can check that the render
// loop and the strike allocate nothing.
namespace
{
thread_local std::size_t allocations = 0;
}

std::size_t korvend::test::allocationCount()
{
    return allocations;
}

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    korvend::ScopedFlushDenormals noDenormals;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

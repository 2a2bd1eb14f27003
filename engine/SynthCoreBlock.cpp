#include <pthread.h>

#include <new>

#include "engine/SynthCore.h"
#include "engine/populate_pages.h"

namespace {

// The memory of the last engine destroyed, kept for the next engine of the same size.
struct CSpareEngineBlock {
    void* block = nullptr;
    std::size_t size = 0;
    std::size_t align = 0;

    // Gives the memory back when the module is unloaded.
    ~CSpareEngineBlock()
    {
        if (block)
            ::operator delete(block, std::align_val_t(align));
        block = nullptr;
    }
};

pthread_mutex_t s_spare_mutex = PTHREAD_MUTEX_INITIALIZER;
CSpareEngineBlock s_spare;

}  // namespace

void* CSynthCore::operator new(std::size_t size, std::align_val_t align)
{
    void* block = nullptr;
    pthread_mutex_lock(&s_spare_mutex);
    if (s_spare.block && s_spare.size == size && s_spare.align == static_cast<std::size_t>(align)) {
        block = s_spare.block;
        s_spare.block = nullptr;
    }
    pthread_mutex_unlock(&s_spare_mutex);
    if (block)
        return block;
    // A new engine's memory is written throughout as it is built (its rings cleared):
    // its pages come in at once.
    block = ::operator new(size, align);
    populate_pages(block, size);
    return block;
}

void CSynthCore::operator delete(void* block, std::size_t size, std::align_val_t align)
{
    if (!block)
        return;
    pthread_mutex_lock(&s_spare_mutex);
    void* older = s_spare.block;
    std::size_t older_align = s_spare.align;
    s_spare.block = block;
    s_spare.size = size;
    s_spare.align = static_cast<std::size_t>(align);
    pthread_mutex_unlock(&s_spare_mutex);
    if (older)
        ::operator delete(older, std::align_val_t(older_align));
}

// Handing the allocator's free memory back (see free_memory.hpp).
#include "http/free_memory.hpp"

#include <malloc.h>

namespace vantor::http {

void give_back_free_memory() noexcept { ::malloc_trim(0); }

}  // namespace vantor::http

#pragma once

#include <functional>

#include "core/lib/page.h"

namespace vy {

// Serves one HTTP request on a worker thread, writing the whole response through the page.
using PageHandler = std::function<void(Page&)>;

}  // namespace vy

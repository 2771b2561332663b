// The upload page `files`: answers the records of the files uploaded with the request.
#pragma once

#include "core/lib/call.h"
#include "core/lib/page.h"

namespace vy {

// The body fields filename0 to filename9 that are present, in that order, as a JSON list
// (`[]` when none is); a body the upload store refuses gets the error reply.
void files_page(Node& node, Page& page);

}  // namespace vy

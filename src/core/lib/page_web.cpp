/*
 * Builds a page's Web from the `auth` key and a multipart reader that borrows `node`, which must
 * outlive it.
 */
#include "core/lib/page_web.h"

#include "core/lib/upload_store.h"

namespace vy {

Web page_web(Page& page, Node& node) {
    return Web(page, node.settings.text("auth", "key", ""),
               [&node](std::string_view content_type, std::string_view body) {
                   return store_multipart(node, content_type, body);
               });
}

}  // namespace vy

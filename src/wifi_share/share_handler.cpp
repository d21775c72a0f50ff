#include "wifi_share/share_handler.h"

namespace zelvan {

ShareAnswer handle_share_request(const ShareRequest& request, const std::filesystem::path&,
                                 std::string_view) {
  ShareAnswer answer;
  answer.status = 500;
  answer.headers = {{"Content-Type", "text/plain; charset=UTF-8"}};
  answer.body = "Server Error";
  answer.head_only = request.method == "HEAD";
  return answer;
}

}  // namespace zelvan

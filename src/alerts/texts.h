#pragma once
// The alert message of a batch of events, in Persian: subject and body of the e-mail, or the
// short text of an SMS.
#include <string>
#include <vector>

#include "storage/types.h"

namespace zozuv {

struct AlertText {
  std::string subject;
  std::string body;
};
// The e-mail body (short false) or the SMS text (short true) for a batch; the last line is
// the current local time.
AlertText alertText(const std::vector<Event>& batch, bool shortForm);

}  // namespace zozuv

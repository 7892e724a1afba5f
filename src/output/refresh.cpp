#include "output/refresh.h"

namespace corv {

OutputRefreshState g_outputRefresh{};

}  // namespace corv

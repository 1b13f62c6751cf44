// The Qt boundary's text conversions live with the editor's Qt pieces.
#pragma once

#include "platform/ui/QtText.h"

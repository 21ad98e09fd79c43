// DirectShow media type structures and their GUIDs.
#pragma once

#include "com/unknown.h"

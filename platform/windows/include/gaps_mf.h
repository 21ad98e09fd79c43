// Declarations the mingw-w64 headers lack, from the platform documentation.
#pragma once

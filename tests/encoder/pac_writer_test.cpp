#include "pac_writer.h"
#include <gtest/gtest.h>

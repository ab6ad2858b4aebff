// scrivo as a program: placeholder until the process tests are written.
#include <gtest/gtest.h>

#pragma once

// Every file of the tree is compiled with hidden visibility, so a shared object built from the
// static libraries exports nothing but what is marked here: a bundle's C entry points
// (extern "C" ZELK_EXPORT). The bundle's version script (zelk_bundle) lists the same names and
// makes every other symbol local.
#define ZELK_EXPORT __attribute__((visibility("default")))

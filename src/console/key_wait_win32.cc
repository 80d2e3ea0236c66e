/*
 * Takes one key through _getch, which neither echoes nor awaits Enter.
 */
#include <conio.h>

#include "console/key_wait.h"

void wait_for_key() {
  _getch();
}

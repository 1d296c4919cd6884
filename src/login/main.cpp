#include "login/config.h"
#include "login/fatal.h"

int main() {
  portal::Result<portal::Config> config = portal::readConfig();
  if (!config.ok()) portal::fatal(config.error());
  portal::exitSuccess();
}

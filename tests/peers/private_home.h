// Runs test checks with an empty stand-in over the home directory, so code
// that writes per-user directories never touches the real one.
#pragma once
#include <functional>
#include <string>

namespace qelzt::test {

// The per-user directories live in the home directory from the password
// database, which no environment variable moves. Runs body in a forked child
// that sees an empty temporary directory mounted over home (its own user and
// mount namespaces, same ids); its failures are reported here. Where
// namespaces are refused, body runs in this process as before.
void with_private_home(const std::string& home, const std::function<void()>& body);

}  // namespace qelzt::test

# The commands of the README: `make run`, `make test`, `make package`, `make windows` and
# `make windows-installers`. They install what they need.
.PHONY: run test package deps bench windows windows-installers
run:
	@scripts/run-demo
test:
	@scripts/test
package:
	@scripts/package
deps:
	@scripts/install-deps
bench:
	@tools/bench/run
windows:
	@scripts/windows-build
windows-installers:
	@scripts/windows-installers

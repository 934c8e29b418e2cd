# The commands of the README: `make run`, `make test`, `make package`, `make windows`,
# `make windows-installers` and `make release`. They install what they need.
#   make release KEY=<secret key> NOTES=<notes file> BASE_URL=<where the files go> OUT=<folder> [PUBKEY=<public key>]
.PHONY: run test package deps bench windows windows-installers release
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
release:
	@tools/release/make-release --key "$(KEY)" --notes "$(NOTES)" --base-url "$(BASE_URL)" --out "$(OUT)" \
	  $(if $(PUBKEY),--pubkey "$(PUBKEY)")

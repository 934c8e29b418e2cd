# fenmar_embed_files(): compiles files into the binary. Filled in with the resources.

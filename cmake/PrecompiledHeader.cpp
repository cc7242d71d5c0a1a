// The precompiled header of the project's targets is built with this empty file.

"""Python tools around the uvssa and uvssa_var programs."""

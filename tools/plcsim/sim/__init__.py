"""Simulated S7CommPlus PLC: the modules behind plcsim.py."""

battery 0 absent

"""Reasons for ending a connection."""


class Violation(Exception):
    """The client broke a rule of the protocol; the connection is closed."""


class PeerClosed(Exception):
    """The client closed the TCP connection."""

"""Reasons for ending a connection."""


class Violation(Exception):
    """The client broke a rule of the protocol; the connection is closed."""


class FaultClose(Violation):
    """A fault rule ended the connection: logged like a broken rule, but the
    client broke none."""


class PeerClosed(Exception):
    """The client closed the TCP connection."""

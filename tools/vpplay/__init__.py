"""vpplay: the command-line player over the _videoplayer script module."""

"""The Vorel reference service: an independent implementation of the service side of the
agent's protocol, with an admin interface for tests. Python standard library only."""

"""Which connections of one client address are handled now, which wait their
turn, and which are turned away: one address cannot take every client's place."""
import collections

HANDLE, WAIT, REFUSE = "handle", "wait", "refuse"


class AddressGate:
    """At most `handled` connections of an address at once; up to `waiting`
    more queue for one of them to end, in the order they came."""

    def __init__(self, handled, waiting):
        self.handled_limit = handled
        self.waiting_limit = waiting
        self.handled = collections.Counter()
        self.queues = collections.defaultdict(collections.deque)

    def arrive(self, address, turn):
        """HANDLE, WAIT (then `turn`, a future, is done when it may go on) or REFUSE."""
        if self.handled[address] < self.handled_limit:
            self.handled[address] += 1
            return HANDLE
        queue = self.queues[address]
        if len(queue) < self.waiting_limit:
            queue.append(turn)
            return WAIT
        return REFUSE

    def withdraw(self, address, turn):
        """A waiting connection that ended before its turn."""
        queue = self.queues.get(address)
        if queue is not None and turn in queue:
            queue.remove(turn)
            if not queue:
                del self.queues[address]

    def leave(self, address):
        """A handled connection ended: its place goes to the next one waiting."""
        queue = self.queues.get(address)
        while queue:
            turn = queue.popleft()
            if not turn.done():
                turn.set_result(None)
                break
        else:
            self.handled[address] -= 1
            if not self.handled[address]:
                del self.handled[address]
        if queue is not None and not queue:
            del self.queues[address]
